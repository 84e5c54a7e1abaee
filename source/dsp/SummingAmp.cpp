/*
 * Turns the summing amplifier's component values into the coefficients of its second-order
 * section: each part's deviation is drawn once, at construction, and scaled by the current
 * tolerance whenever the coefficients are rebuilt. The analogue H(s) is then mapped through the
 * bilinear transform. prepare rebuilds them for the new rate and also clears both sections' state.
 */
#include "dsp/SummingAmp.h"

#include "dsp/Components.h"

SummingAmp::SummingAmp()
    : inputResistanceDeviation (sorvane::drawDeviation (inputResistance)),
      feedbackResistanceDeviation (sorvane::drawDeviation (feedbackResistance)),
      inputCapacitanceDeviation (sorvane::drawDeviation (inputCapacitance)),
      feedbackCapacitanceDeviation (sorvane::drawDeviation (feedbackCapacitance))
{
}

void SummingAmp::prepare (float newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    updateCoefficients();
    wetZ1 = wetZ2 = dryZ1 = dryZ2 = 0.0f;
}

void SummingAmp::setTolerance (float amount) noexcept
{
    tolerance = amount;
    updateCoefficients();
}

void SummingAmp::updateCoefficients() noexcept
{
    using sorvane::withTolerance;
    const auto ri = withTolerance (inputResistance, inputResistanceDeviation, tolerance);
    const auto rf = withTolerance (feedbackResistance, feedbackResistanceDeviation, tolerance);
    const auto ci = withTolerance (inputCapacitance, inputCapacitanceDeviation, tolerance);
    const auto cf = withTolerance (feedbackCapacitance, feedbackCapacitanceDeviation, tolerance);

    // H(s) = s Rf Ci / (1 + s (Ri Ci + Rf Cf) + s^2 Ri Ci Rf Cf), a band-pass of
    // gain Rf/Ri between about 0.23 Hz and 362 kHz.
    const auto p = (ri * ci) * (rf * cf);
    const auto q = ri * ci + rf * cf;
    const auto r = rf * ci;

    // Bilinear transform without prewarping, s = k (1 - z^-1) / (1 + z^-1) with k = 2 fs, so 88200
    // at 44.1 kHz. The numerator s r becomes k r (1 - z^-2), hence b1 = 0 and b2 = -b0.
    const auto k = 2.0f * sampleRate;
    const auto k2 = k * k;

    a0 = (p * k2 + q * k) + 1.0f;
    a1 = 2.0f * (1.0f - k2 * p) / a0;
    a2 = ((k2 * p - k * q) + 1.0f) / a0;
    b0 = k * r / a0;
    b1 = 0.0f;
    b2 = -k * r / a0;
}
