#pragma once

// The harmonic generator's exp and tanh loops in wide vector instructions,
// each set compiled on its own and used only on processors that have it (see
// cpuHasAvx2 and cpuHasAvx512).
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

    // One instruction set's loops; lengths are multiples of width.
    struct HarmonicKernelSet
    {
        int width;

        // side[i] = (exp ((signal[i] * inputScale) / vt) - 1) * scale
        void (*detector) (const float* signal, float* side, int numSamples, float inputScale, float vt, float scale) noexcept;

        // signal[i] = tanh (signal[i] / limiterInput) * (side[i] * gain)
        void (*limiter) (float* signal, const float* side, int numSamples, float limiterInput, float gain) noexcept;

        // Detector, envelope and limiter over both channels, the envelopes'
        // recurrences overlapping the maths; the side buffers end up holding
        // the envelopes.
        void (*harmonics) (float* left, float* right, float* leftSide, float* rightSide, int numSamples,
                           HarmonicChannel&, HarmonicChannel&) noexcept;
    };

    extern const HarmonicKernelSet avx2Kernels;      // needs cpuHasAvx2()
    extern const HarmonicKernelSet avx512Kernels;    // needs cpuHasAvx512()
}
