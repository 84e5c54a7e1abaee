/*
 * Recomputes the coupling network's bilinear high-pass from the toleranced parts, and the output
 * gain Rg^v from the ramp's current value. With Rg = 10 kOhm, v = 0 gives 1 and v = 0.5 gives 100.
 */
#include "dsp/MixCircuit.h"

void MixCircuit::updateCoefficients() noexcept
{
    using sorvane::withTolerance;
    const auto rs = withTolerance (seriesResistance, seriesResistanceDeviation, tolerance);
    const auto c = withTolerance (capacitance, capacitanceDeviation, tolerance);
    const auto rg = withTolerance (gainResistance, gainResistanceDeviation, tolerance);

    gain = std::pow (rg, smoothedValue.getCurrentValue());

    // H(s) = s C / (1 + s (Rs + Rg) C)
    const auto tau = (rs + rg) * c;
    const auto k = 2.0f * sampleRate;
    const auto den = k * tau + 1.0f;

    b0 = k * c / den;
    b1 = -k * c / den;
    a0 = 1.0f;
    a1 = (1.0f - k * tau) / den;
}
