/*
 * A OnePole coupling stage whose control value ramps. While it ramps, coefficients and gain are
 * recomputed for every sample. Once settled, the plain one-pole loop runs and the gain is applied
 * as a constant.
 */
#pragma once

#include "dsp/Biquad.h"
#include "dsp/Components.h"
#include "dsp/ControlRamp.h"

// Coupling network into the summing amplifier: C in series with Rs into Rg,
// with an output gain of Rg^v.
class MixCircuit final : public OnePole
{
public:
    MixCircuit() { smoothedValue.reset (rampSteps); }

    void process (float* samples, int numSamples) override
    {
        int i = 0;

        // Ramped samples are filtered and scaled one at a time. i is kept so the constant-gain
        // loop below skips samples already scaled. If the ramp lasts the whole block, the rest is
        // empty.
        for (; i < numSamples && smoothedValue.isSmoothing(); ++i)
        {
            smoothedValue.getNextValue();
            updateCoefficients();
            samples[i] = processSample (samples[i]) * gain;
        }

        OnePole::process (samples + i, numSamples - i);

        for (; i < numSamples; ++i)
            samples[i] *= gain;
    }

    void prepare (float newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        // Jumps the ramp to its target, so a target set before prepare takes effect at once with
        // no ramp. The state is cleared after the new coefficients are computed.
        smoothedValue.setCurrentAndTargetValue (smoothedValue.getTargetValue());
        updateCoefficients();
        z1 = 0.0f;
    }

    static void processPair (MixCircuit& first, float* firstSamples, MixCircuit& second, float* secondSamples, int numSamples) noexcept
    {
        // The fused two-channel loop uses fixed coefficients, so if either channel is ramping,
        // both run on their own.
        if (first.smoothedValue.isSmoothing() || second.smoothedValue.isSmoothing())
        {
            first.process (firstSamples, numSamples);
            second.process (secondSamples, numSamples);
            return;
        }

        OnePole::processPair (first, firstSamples, second, secondSamples, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            firstSamples[i] *= first.gain;
            secondSamples[i] *= second.gain;
        }
    }

    void setTarget (float value) noexcept                    { smoothedValue.setTargetValue (value); }
    void setTolerance (float amount) noexcept                { tolerance = amount; updateCoefficients(); }
    void updateCoefficients() noexcept;

    static constexpr int rampSteps = 100;

    float seriesResistance = 150000.0f;
    float capacitance = 4.7e-6f;
    float gainResistance = 10000.0f;
    float gain = 0.0f;
    float seriesResistanceDeviation = sorvane::drawDeviation (seriesResistance);
    float capacitanceDeviation = sorvane::drawDeviation (capacitance);
    float gainResistanceDeviation = sorvane::drawDeviation (gainResistance);
    ControlRamp smoothedValue;
    float tolerance = 0.0f;
    float sampleRate = 44100.0f;
};
