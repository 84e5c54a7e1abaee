#pragma once

#include "dsp/FilterStep.h"

//==============================================================================
// The base of the second-order stages: coefficients and state of one
// transposed-direct-form section, and the block loops around it. A stage with
// a control ramp recomputes its coefficients per sample while the control
// glides, then runs the rest of the block with them fixed.
class Biquad
{
public:
    virtual void process (float* samples, int numSamples) = 0;
    virtual float processSample (float x) = 0;

    using Section = sorvane::SecondOrderSection<>;

    Section section() const noexcept               { return { b0, b1, b2, a1, a2, z1, z2 }; }
    void store (const Section& s) noexcept         { z1 = s.s1; z2 = s.s2; }

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    // Both channels' stages over their blocks. While neither control glides,
    // the two sections run side by side in one loop; the result is the same
    // as running one after the other.
    template <typename Stage>
    static void processPair (Stage& first, float* firstSamples, Stage& second, float* secondSamples, int numSamples) noexcept
    {
        if (first.smoothedValue.isSmoothing() || second.smoothedValue.isSmoothing())
        {
            first.process (firstSamples, numSamples);
            second.process (secondSamples, numSamples);
            return;
        }

        auto s = first.section(), t = second.section();
        sorvane::runSectionPair (s, firstSamples, t, secondSamples, numSamples);
        first.store (s);
        second.store (t);

        Stage::shapeBlock (firstSamples, numSamples);
        Stage::shapeBlock (secondSamples, numSamples);
    }

protected:
    ~Biquad() = default;

    float secondOrderStep (float x) noexcept
    {
        auto s = section();
        const auto y = s (x);
        store (s);
        return y;
    }

    // While the control glides, the coefficients follow it sample by sample;
    // once it rests they are fixed for the rest of the block, and the output
    // shaping (which has no memory) runs as a separate, vectorised pass.
    template <typename Stage>
    static void processRamped (Stage& stage, float* samples, int numSamples) noexcept
    {
        int i = 0;

        for (; i < numSamples && stage.smoothedValue.isSmoothing(); ++i)
        {
            stage.applyControl (stage.smoothedValue.getNextValue());
            stage.updateCoefficients();
            samples[i] = stage.processSample (samples[i]);
        }

        auto s = stage.section();
        sorvane::runSection (s, samples + i, numSamples - i);
        stage.store (s);
        Stage::shapeBlock (samples + i, numSamples - i);
    }

    template <typename Stage>
    static void prepareRamped (Stage& stage, float newSampleRate) noexcept
    {
        stage.sampleRate = newSampleRate;
        stage.smoothedValue.setCurrentAndTargetValue (stage.smoothedValue.getTargetValue());
        stage.applyControl (stage.smoothedValue.getCurrentValue());
        stage.updateCoefficients();
        stage.z1 = stage.z2 = 0.0f;
    }
};

//==============================================================================
// The base of the first-order stages.
class OnePole
{
public:
    using Section = sorvane::FirstOrderSection<>;

    Section section() const noexcept               { return { b0, b1, a1, z1 }; }
    void store (const Section& s) noexcept         { z1 = s.s1; }

    // A stage that shapes processSample overrides both.
    virtual void process (float* samples, int numSamples)
    {
        auto s = section();
        sorvane::runSection (s, samples, numSamples);
        store (s);
    }

    virtual float processSample (float x)
    {
        auto s = section();
        const auto y = s (x);
        store (s);
        return y;
    }

    // Two stages side by side in one loop, as Biquad::processPair.
    static void processPair (OnePole& first, float* firstSamples, OnePole& second, float* secondSamples, int numSamples) noexcept
    {
        auto s = first.section(), t = second.section();
        sorvane::runSectionPair (s, firstSamples, t, secondSamples, numSamples);
        first.store (s);
        second.store (t);
    }

    float b0 = 1.0f, b1 = 0.0f, a0 = 1.0f, a1 = 0.0f;
    float z1 = 0.0f;
};
