#pragma once

#include "dsp/FilterStep.h"

// The op-amp that puts the processed signal back onto the dry one. The dry
// signal feeds the non-inverting input, the processed signal the inverting
// input through Ri + Ci, with Rf || Cf as feedback. With H the ratio of the
// feedback to the input impedance:  out = dry + H(dry) - H(wet).
class SummingAmp
{
public:
    SummingAmp();

    void prepare (float newSampleRate) noexcept;
    void setTolerance (float amount) noexcept;
    void updateCoefficients() noexcept;

    // H over the dry and the processed signal: the same section twice, each
    // with its own state.
    struct Sections
    {
        sorvane::SecondOrderSection<> dry, wet;

        float operator() (float drySample, float wetSample) noexcept
        {
            const auto yd = dry (drySample);
            const auto yw = wet (wetSample);
            return (yd + drySample) - yw;
        }
    };

    Sections sections() const noexcept
    {
        return { { b0, b1, b2, a1, a2, dryZ1, dryZ2 }, { b0, b1, b2, a1, a2, wetZ1, wetZ2 } };
    }

    void store (const Sections& s) noexcept
    {
        dryZ1 = s.dry.s1;  dryZ2 = s.dry.s2;
        wetZ1 = s.wet.s1;  wetZ2 = s.wet.s2;
    }

    float sumSample (float dry, float wet) noexcept
    {
        auto s = sections();
        const auto y = s (dry, wet);
        store (s);
        return y;
    }

    // sumSample over a block, writing over the processed signal.
    void process (const float* dry, float* wetInOut, int numSamples) noexcept
    {
        auto s = sections();

        for (int i = 0; i < numSamples; ++i)
            wetInOut[i] = s (dry[i], wetInOut[i]);

        store (s);
    }

    // Both channels in one loop, each with its own amplifier.
    static void processPair (SummingAmp& first, const float* firstDry, float* firstWet,
                             SummingAmp& second, const float* secondDry, float* secondWet, int numSamples) noexcept
    {
        auto a = first.sections(), b = second.sections();

        for (int i = 0; i < numSamples; ++i)
        {
            firstWet[i] = a (firstDry[i], firstWet[i]);
            secondWet[i] = b (secondDry[i], secondWet[i]);
        }

        first.store (a);
        second.store (b);
    }

    float inputResistance = 150000.0f;
    float feedbackResistance = 22000.0f;
    float inputCapacitance = 4.7e-6f;
    float feedbackCapacitance = 2e-11f;
    float inputResistanceDeviation = 0.0f;
    float feedbackResistanceDeviation = 0.0f;
    float inputCapacitanceDeviation = 0.0f;
    float feedbackCapacitanceDeviation = 0.0f;
    float sampleRate = 44100.0f;
    float tolerance = 0.0f;
    float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float wetZ1 = 0.0f, wetZ2 = 0.0f;
    float dryZ1 = 0.0f, dryZ2 = 0.0f;
};
