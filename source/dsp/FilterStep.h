#pragma once

// The recurrences every filter stage runs, written once: second- and
// first-order sections in transposed direct form II. A section holds copies
// of its stage's coefficients and state, so that a block loop keeps them in
// registers (the samples it writes could alias the stage), and is stored back
// into the stage at the end of the block.
//
// Context only tells instantiations apart. The harmonic kernels, each compiled
// for one instruction set, pass a type of their own, so that no copy built
// with those instructions can stand in for the one the rest of the plug-in
// calls.
namespace sorvane
{
    template <typename Context = void>
    struct SecondOrderSection
    {
        float b0, b1, b2, a1, a2;
        float s1, s2;

        // y = b0 x + s1,  s1 = (b1 x + s2) - a1 y,  s2 = b2 x - a2 y
        float operator() (float x) noexcept
        {
            const auto y = b0 * x + s1;
            s1 = (b1 * x + s2) - a1 * y;
            s2 = b2 * x - a2 * y;
            return y;
        }

        // The same section with the first state's terms grouped as
        // juce::dsp::IIR::Filter groups them: s1 = (b1 x - a1 y) + s2.
        float stepAsJuce (float x) noexcept
        {
            const auto y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    template <typename Context = void>
    struct FirstOrderSection
    {
        float b0, b1, a1;
        float s1;

        // y = b0 x + s1,  s1 = b1 x - a1 y
        float operator() (float x) noexcept
        {
            const auto y = b0 * x + s1;
            s1 = b1 * x - a1 * y;
            return y;
        }
    };

    // A section over a block, in place.
    template <typename Section>
    void runSection (Section& section, float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = section (samples[i]);
    }

    // Two channels' sections in one loop: their recurrences are independent,
    // so each hides the other's latency. The result is the same as running one
    // after the other. Both samples are read before either is written, so
    // that the second channel's step never waits on the first one's store.
    template <typename Section>
    void stepPair (Section& first, float& firstSample, Section& second, float& secondSample) noexcept
    {
        const auto x = firstSample, w = secondSample;
        firstSample = first (x);
        secondSample = second (w);
    }

    template <typename Section>
    void runSectionPair (Section& first, float* firstSamples, Section& second, float* secondSamples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            stepPair (first, firstSamples[i], second, secondSamples[i]);
    }
}
