#pragma once

#include "dsp/Biquad.h"
#include "dsp/Components.h"
#include "dsp/ControlRamp.h"
#include "dsp/simd/VectorLoops.h"

// Drive amplifier: a non-inverting op-amp stage (Rf || Cf in the feedback,
// Rd in series with Cs to ground) followed by a cubic soft clipper that
// saturates at the rails, +-54.
class DriveAmp final : public Biquad
{
public:
    DriveAmp() { smoothedValue.reset (rampSteps); }

    void process (float* samples, int numSamples) override   { processRamped (*this, samples, numSamples); }

    float processSample (float x) override                   { return shapeOutput (secondOrderStep (x)); }

    // Cubic soft clipper: gain 1.5 for small signals, flat at the rails.
    static float shapeOutput (float y) noexcept
    {
        const auto u = y / railVoltage;
        const auto cubic = (((u * u) * u) / -3.0f + u) * 81.0f;
        const auto upper = u >= 1.0f ? railVoltage : cubic;
        return u <= -1.0f ? -railVoltage : upper;
    }

    // shapeOutput over a block: as many samples as the vector loop takes,
    // then the rest one by one.
    static void shapeBlock (float* samples, int numSamples) noexcept
    {
        for (int i = sorvane::simd::softClipBlock (samples, numSamples, railVoltage); i < numSamples; ++i)
            samples[i] = shapeOutput (samples[i]);
    }

    void prepare (float newSampleRate) noexcept              { prepareRamped (*this, newSampleRate); }
    void setTarget (float value) noexcept                    { smoothedValue.setTargetValue (value); }
    void setTolerance (float amount) noexcept                { tolerance = amount; updateCoefficients(); }

    void applyControl (float v) noexcept                     { driveResistance = std::pow (50000.0f, 1.0f - v) + 150.0f; }
    void updateCoefficients() noexcept;

    static constexpr int rampSteps = 100;
    static constexpr float railVoltage = 54.0f;

    float feedbackResistance = 20000.0f;
    float shuntCapacitance = 4.7e-6f;
    float feedbackCapacitance = 2e-11f;
    float driveResistance = 150.0f;
    float feedbackResistanceDeviation = sorvane::drawDeviation (feedbackResistance);
    float shuntCapacitanceDeviation = sorvane::drawDeviation (shuntCapacitance);
    float feedbackCapacitanceDeviation = sorvane::drawDeviation (feedbackCapacitance);
    ControlRamp smoothedValue;
    float tolerance = 0.0f;
    float sampleRate = 44100.0f;
};
