#pragma once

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

    float sumSample (float dry, float wet) noexcept
    {
        const auto yd = b0 * dry + dryZ1;
        dryZ1 = (b1 * dry + dryZ2) - a1 * yd;
        dryZ2 = b2 * dry - a2 * yd;

        const auto yw = b0 * wet + wetZ1;
        wetZ1 = (b1 * wet + wetZ2) - a1 * yw;
        wetZ2 = b2 * wet - a2 * yw;

        return (yd + dry) - yw;
    }

    // sumSample over a block, writing over the processed signal. Working on a
    // local copy keeps the state in registers: the samples might alias it.
    void process (const float* dry, float* wetInOut, int numSamples) noexcept
    {
        auto amp = *this;

        for (int i = 0; i < numSamples; ++i)
            wetInOut[i] = amp.sumSample (dry[i], wetInOut[i]);

        *this = amp;
    }

    // Both channels in one loop, each with its own amplifier.
    static void processPair (SummingAmp& first, const float* firstDry, float* firstWet,
                             SummingAmp& second, const float* secondDry, float* secondWet, int numSamples) noexcept
    {
        auto a = first, b = second;

        for (int i = 0; i < numSamples; ++i)
        {
            firstWet[i] = a.sumSample (firstDry[i], firstWet[i]);
            secondWet[i] = b.sumSample (secondDry[i], secondWet[i]);
        }

        first = a;
        second = b;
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
