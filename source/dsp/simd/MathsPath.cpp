/*
 * Decides which loops evaluate exp and tanh on this processor and runs sample blocks through them.
 * Each block function asks kernelsFor for the path's kernel set, hands it the longest multiple of
 * its width from the start of the block, and finishes the rest with the C library's
 * double-precision exp or tanh rounded once to float. When there is no set, that scalar loop takes
 * the whole block. The processor checks keep their answers in function-local statics, so the
 * feature queries run once per process, and kernelsFor repeats them so an unsupported path falls
 * back to the scalar loops. Which group of definitions compiles is fixed by the target: x86-64,
 * AArch64, or anything else with reference only.
 */
#include "dsp/simd/MathsPath.h"

#include "dsp/simd/HarmonicKernels.h"

#include <cmath>

// The vector paths exist on x86-64 and AArch64, where CMake builds their
// kernel files. On any other processor every path runs the reference loops.
#if defined (__x86_64__)
 #define SORVANE_X86_KERNELS 1
#elif defined (__aarch64__)
 #define SORVANE_NEON_KERNELS 1
#endif

namespace
{
    // Evaluated in double precision and rounded once to float.
    inline float roundedExp (float x) noexcept     { return static_cast<float> (std::exp (static_cast<double> (x))); }
    inline float roundedTanh (float x) noexcept    { return static_cast<float> (std::tanh (static_cast<double> (x))); }

    // The part of a block a path's vector loop takes: the longest multiple of
    // its width. The reference loops do the rest.
    template <typename Loop>
    int runVectorPart (sorvane::MathsPath path, int numSamples, Loop&& loop) noexcept
    {
        // A nullptr, for a path with no kernels or a processor lacking them, returns 0, so the
        // scalar loop takes the whole block.
        if (const auto* kernels = sorvane::kernelsFor (path))
        {
            // With 37 samples and a width of 16 the vector loop takes 32 and the scalar loop 5;
            // with a width of 4 it takes 36. Fewer samples than the width give 0.
            const auto length = numSamples - numSamples % kernels->width;
            loop (*kernels, length);
            return length;
        }

        return 0;
    }
}

namespace sorvane
{
   #if SORVANE_X86_KERNELS
    bool cpuHasAvx2() noexcept
    {
        static const bool hasAvx2 = []
        {
            // Filled before __builtin_cpu_supports reads it, so the check holds even if it first
            // runs during static initialisation; the static makes it run once.
            __builtin_cpu_init();
            // AVX2 does not imply FMA, and the AVX2 kernels need both.
            return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
        }();

        return hasAvx2;
    }

    bool cpuHasAvx512() noexcept
    {
        static const bool hasAvx512 = []
        {
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx512f") != 0 && __builtin_cpu_supports ("avx512dq") != 0
                && __builtin_cpu_supports ("fma") != 0;
        }();

        return hasAvx512;
    }

    bool isAvailable (MathsPath path) noexcept
    {
        // On x86-64, reference and sse2 are always available, neon never, and avx2 and avx512 only
        // when the processor checks pass.
        return path != MathsPath::neon && (path != MathsPath::avx2 || cpuHasAvx2()) && (path != MathsPath::avx512 || cpuHasAvx512());
    }

    MathsPath preferredMathsPath() noexcept
    {
        // The first processors with AVX-512 (Skylake-X, Cascade Lake) lower
        // their clock for 512-bit floating-point work, and with it everything
        // else running on that core; those from the generation that added
        // VBMI2 on (Ice Lake, Zen 4) barely do, so only they take it.
        static const bool avx512Pays = []
        {
            __builtin_cpu_init();
            // VBMI2 serves only as a marker of the processor generation; the AVX-512 kernels are
            // built with F and DQ alone.
            return cpuHasAvx512() && __builtin_cpu_supports ("avx512vbmi2") != 0;
        }();

        // Without VBMI2 an AVX-512 processor falls to avx2 when cpuHasAvx2 holds, and otherwise to
        // sse2.
        return avx512Pays ? MathsPath::avx512 : cpuHasAvx2() ? MathsPath::avx2 : MathsPath::sse2;
    }

    const HarmonicKernelSet* kernelsFor (MathsPath path) noexcept
    {
        switch (path)
        {
            // Checked again here, so a path chosen without isAvailable gets nullptr and the scalar
            // loops rather than instructions the processor lacks.
            case MathsPath::avx512:    return cpuHasAvx512() ? &avx512Kernels : nullptr;
            case MathsPath::avx2:      return cpuHasAvx2() ? &avx2Kernels : nullptr;
            case MathsPath::sse2:      return &sse2Kernels;
            // neon has no kernels on x86-64 and reference never has any, so both fall through to
            // nullptr.
            case MathsPath::neon:
            case MathsPath::reference: break;
        }

        return nullptr;
    }
   #elif SORVANE_NEON_KERNELS
    bool cpuHasAvx2() noexcept                              { return false; }
    bool cpuHasAvx512() noexcept                            { return false; }
    bool isAvailable (MathsPath path) noexcept              { return path == MathsPath::reference || path == MathsPath::neon; }
    MathsPath preferredMathsPath() noexcept                 { return MathsPath::neon; }

    const HarmonicKernelSet* kernelsFor (MathsPath path) noexcept
    {
        // Any other path, the AVX ones included, gets nullptr and runs the scalar loops.
        return path == MathsPath::neon ? &neonKernels : nullptr;
    }
   #else
    bool cpuHasAvx2() noexcept                              { return false; }
    bool cpuHasAvx512() noexcept                            { return false; }
    bool isAvailable (MathsPath path) noexcept              { return path == MathsPath::reference; }
    MathsPath preferredMathsPath() noexcept                 { return MathsPath::reference; }
    // Every path, whatever it asks for, runs the scalar loops here.
    const HarmonicKernelSet* kernelsFor (MathsPath) noexcept    { return nullptr; }
   #endif

    void detectorBlock (MathsPath path, const float* signal, float* side, int numSamples,
                        float inputScale, float vt, float scale) noexcept
    {
        // i starts where the vector part stopped.
        auto i = runVectorPart (path, numSamples, [&] (const HarmonicKernelSet& k, int n) { k.detector (signal, side, n, inputScale, vt, scale); });

        // Same order as the header's formula: a float multiply, then a float divide, each rounded,
        // before exp runs in double precision.
        for (; i < numSamples; ++i)
            side[i] = (roundedExp ((signal[i] * inputScale) / vt) - 1.0f) * scale;
    }

    void limiterBlock (MathsPath path, float* signal, const float* side, int numSamples,
                       float limiterInput, float gain) noexcept
    {
        auto i = runVectorPart (path, numSamples, [&] (const HarmonicKernelSet& k, int n) { k.limiter (signal, side, n, limiterInput, gain); });

        for (; i < numSamples; ++i)
            signal[i] = roundedTanh (signal[i] / limiterInput) * (side[i] * gain);
    }

    void expBlock (MathsPath path, const float* in, float* out, int numSamples) noexcept
    {
        auto i = runVectorPart (path, numSamples, [&] (const HarmonicKernelSet& k, int n) { k.exp (in, out, n); });

        for (; i < numSamples; ++i)
            out[i] = roundedExp (in[i]);
    }

    void tanhBlock (MathsPath path, const float* in, float* out, int numSamples) noexcept
    {
        auto i = runVectorPart (path, numSamples, [&] (const HarmonicKernelSet& k, int n) { k.tanh (in, out, n); });

        for (; i < numSamples; ++i)
            out[i] = roundedTanh (in[i]);
    }
}
