#pragma once

// The harmonic generator's vector loops, one set per instruction set, each
// compiled on its own and used only on processors that have it (see
// MathsPath.h). Nothing here assumes a particular instruction set.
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

        // Detector, envelope and limiter over one channel or two, the
        // envelopes' recurrences overlapping the maths; the side buffers end
        // up holding the envelopes.
        void (*harmonics) (float* const* signals, float* const* sides, int numChannels, int numSamples,
                           HarmonicChannel* channels) noexcept;

        // out[i] = exp (in[i]) and tanh (in[i]) as the loops above compute
        // them, for checking the maths on its own.
        void (*exp) (const float* in, float* out, int numSamples) noexcept;
        void (*tanh) (const float* in, float* out, int numSamples) noexcept;
    };

    extern const HarmonicKernelSet sse2Kernels;      // any x86-64 processor
    extern const HarmonicKernelSet avx2Kernels;      // needs cpuHasAvx2()
    extern const HarmonicKernelSet avx512Kernels;    // needs cpuHasAvx512()
    extern const HarmonicKernelSet neonKernels;      // any AArch64 processor
}
