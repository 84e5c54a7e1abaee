#pragma once

// How the harmonic generator evaluates exp and tanh, and which processor can
// run which way. Every path evaluates them in double precision and rounds
// once to float; reference does it one sample at a time with the C library,
// the others several at a time with the loops in HarmonicPipeline.h. For
// every one of the 2^32 float inputs each path gives the correctly rounded
// result, so all agree (bench/RoundingSweep.cpp checks it).
namespace sorvane
{
    enum class MathsPath { reference, sse2, avx2, avx512, neon };

    bool cpuHasAvx2() noexcept;      // and FMA
    bool cpuHasAvx512() noexcept;    // F and DQ, and FMA

    // Whether this processor can take the path, and the one it runs best.
    bool isAvailable (MathsPath) noexcept;
    MathsPath preferredMathsPath() noexcept;

    struct HarmonicKernelSet;

    // The loops a path runs, or nullptr for the plain scalar reference.
    const HarmonicKernelSet* kernelsFor (MathsPath) noexcept;

    // side[i] = (exp ((signal[i] * inputScale) / vt) - 1) * scale
    void detectorBlock (MathsPath, const float* signal, float* side, int numSamples,
                        float inputScale, float vt, float scale) noexcept;

    // signal[i] = tanh (signal[i] / limiterInput) * (side[i] * gain)
    void limiterBlock (MathsPath, float* signal, const float* side, int numSamples,
                       float limiterInput, float gain) noexcept;

    // exp and tanh alone, as the path computes them.
    void expBlock (MathsPath, const float* in, float* out, int numSamples) noexcept;
    void tanhBlock (MathsPath, const float* in, float* out, int numSamples) noexcept;
}
