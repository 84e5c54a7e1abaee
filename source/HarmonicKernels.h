#pragma once

// The harmonic generator's exp and tanh loops in wide vector instructions,
// each set compiled on its own and used only on processors that have it (see
// cpuHasAvx2 and cpuHasAvx512). Lengths are multiples of the set's width.
namespace sorvane
{
    // One channel of the generator: its detector, the first-order envelope
    // filter (transposed direct form II, state in envelope) and its limiter.
    struct HarmonicChannel
    {
        float inputScale, vt, scale;
        float b0, b1, a1, envelope;
        float limiterInput, gain;
    };

    namespace avx2
    {
        constexpr int width = 8;

        void detector (const float* signal, float* side, int numSamples, float inputScale, float vt, float scale) noexcept;
        void limiter (float* signal, const float* side, int numSamples, float limiterInput, float gain) noexcept;

        // Detector, envelope and limiter over both channels, the envelopes'
        // recurrences overlapping the limiters' maths; the side buffers end
        // up holding the envelopes.
        void harmonics (float* left, float* right, float* leftSide, float* rightSide, int numSamples,
                        HarmonicChannel&, HarmonicChannel&) noexcept;
    }

    namespace avx512
    {
        constexpr int width = 16;

        void detector (const float* signal, float* side, int numSamples, float inputScale, float vt, float scale) noexcept;
        void limiter (float* signal, const float* side, int numSamples, float limiterInput, float gain) noexcept;
        void harmonics (float* left, float* right, float* leftSide, float* rightSide, int numSamples,
                        HarmonicChannel&, HarmonicChannel&) noexcept;
    }
}
