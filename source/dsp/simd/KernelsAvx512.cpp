// Built with AVX-512 (F and DQ) and FMA enabled. As with the AVX2 kernels, FMA
// is used only inside the double-precision maths, and this file stays free of
// shared inline code (JUCE, the standard library's templates): anything inline
// compiled here could be picked by the linker for callers on processors
// without these instructions.

#include "dsp/simd/HarmonicPipeline.h"

#include <immintrin.h>

namespace
{
    // Sixteen floats, and eight doubles at a time in the double-precision maths.
    struct Avx512
    {
        using Float = __m512;
        using Double = __m512d;
        using Bits = __m512i;
        // Floats per register; the double-precision maths splits each register into two halves of
        // eight lanes through lower and upper, and join puts them back.
        static constexpr int width = 16;

        static Float set (float v) noexcept                       { return _mm512_set1_ps (v); }
        static Float load (const float* p) noexcept               { return _mm512_loadu_ps (p); }
        static void store (float* p, Float v) noexcept            { _mm512_storeu_ps (p, v); }
        static Float mul (Float a, Float b) noexcept              { return _mm512_mul_ps (a, b); }
        static Float div (Float a, Float b) noexcept              { return _mm512_div_ps (a, b); }
        static Float sub (Float a, Float b) noexcept              { return _mm512_sub_ps (a, b); }
        static Float abs (Float x) noexcept                       { return _mm512_abs_ps (x); }

        static Float signOf (Float x) noexcept
        {
            // Keeps only bit 31 of each lane: -2.5f gives -0.0f and 3.0f gives +0.0f, ready for
            // orBits to put that sign onto a magnitude.
            return _mm512_castsi512_ps (_mm512_and_si512 (_mm512_castps_si512 (x), _mm512_set1_epi32 (static_cast<int> (0x80000000u))));
        }

        static Float orBits (Float a, Float b) noexcept           { return _mm512_castsi512_ps (_mm512_or_si512 (_mm512_castps_si512 (a), _mm512_castps_si512 (b))); }
        // Ordered compare: a lane holding NaN on either side gives a clear mask bit, so select
        // then takes its second choice.
        static __mmask16 greaterEqual (Float a, Float b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_GE_OQ); }
        // mask_blend takes its second operand where the bit is set, hence b and a swapped: select
        // gives a where m is set and b elsewhere, as the other instruction sets' select does.
        static Float select (__mmask16 m, Float a, Float b) noexcept { return _mm512_mask_blend_ps (m, b, a); }

        static Double lower (Float x) noexcept                    { return _mm512_cvtps_pd (_mm512_castps512_ps256 (x)); }
        // Lanes 8 to 15 as doubles; with lower's lanes 0 to 7 this is exact, since every float is
        // also a double.
        static Double upper (Float x) noexcept                    { return _mm512_cvtps_pd (_mm512_extractf32x8_ps (x, 1)); }

        static Float join (Double low, Double high) noexcept
        {
            // Each half rounds once to float in the current mode, and the high half goes into the
            // upper 256 bits, undoing lower and upper.
            return _mm512_insertf32x8 (_mm512_castps256_ps512 (_mm512_cvtpd_ps (low)), _mm512_cvtpd_ps (high), 1);
        }

        // Overloads on the argument type: set (1.0) builds a Double, set (1.0f) a Float.
        static Double set (double v) noexcept                     { return _mm512_set1_pd (v); }
        static Double add (Double a, Double b) noexcept           { return _mm512_add_pd (a, b); }
        static Double sub (Double a, Double b) noexcept           { return _mm512_sub_pd (a, b); }
        static Double mul (Double a, Double b) noexcept           { return _mm512_mul_pd (a, b); }
        static Double min (Double a, Double b) noexcept           { return _mm512_min_pd (a, b); }
        static Double max (Double a, Double b) noexcept           { return _mm512_max_pd (a, b); }
        static Double abs (Double x) noexcept                     { return _mm512_abs_pd (x); }
        static Double fma (Double a, Double b, Double c) noexcept { return _mm512_fmadd_pd (a, b, c); }
        static Double fnma (Double a, Double b, Double c) noexcept { return _mm512_fnmadd_pd (a, b, c); }
        // Nearest with ties to even and the precision exception suppressed: 2.5 gives 2.0 and 3.5
        // gives 4.0.
        static Double roundToInteger (Double x) noexcept          { return _mm512_roundscale_pd (x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
        static __mmask8 less (Double a, Double b) noexcept        { return _mm512_cmp_pd_mask (a, b, _CMP_LT_OQ); }
        static Double select (__mmask8 m, Double a, Double b) noexcept { return _mm512_mask_blend_pd (m, b, a); }

        static Double withSignOf (Double y, Double x) noexcept
        {
            // Only x's sign bit is ORed in, so y needs its own sign bit clear, as after abs, for
            // the result to take x's sign.
            const auto sign = _mm512_and_si512 (_mm512_castpd_si512 (x), _mm512_set1_epi64 (static_cast<long long> (0x8000000000000000ull)));
            return _mm512_castsi512_pd (_mm512_or_si512 (_mm512_castpd_si512 (y), sign));
        }

        // a / b as a times 1 / b: the 14-bit estimate of 1 / b and two Newton
        // steps, quicker here than the division.
        static Double divide (Double a, Double b) noexcept
        {
            auto r = _mm512_rcp14_pd (b);
            // Computes r + r (1 - b r); each step roughly squares the relative error, from below
            // 2^-14 to near 2^-28, then near 2^-56, past double's 53 bits.
            r = _mm512_fmadd_pd (r, _mm512_fnmadd_pd (b, r, _mm512_set1_pd (1.0)), r);
            r = _mm512_fmadd_pd (r, _mm512_fnmadd_pd (b, r, _mm512_set1_pd (1.0)), r);
            return _mm512_mul_pd (a, r);
        }

        static Bits bits (Double x) noexcept                      { return _mm512_castpd_si512 (x); }
        static Double fromBits (Bits b) noexcept                  { return _mm512_castsi512_pd (b); }
        // An index from 0 to 15 into the sixteen-entry table that powerOfTwo reads.
        static Bits lowFourBits (Bits b) noexcept                 { return _mm512_and_si512 (b, _mm512_set1_epi64 (15)); }
        static Bits add64 (Bits a, Bits b) noexcept               { return _mm512_add_epi64 (a, b); }
        static Bits sub64 (Bits a, Bits b) noexcept               { return _mm512_sub_epi64 (a, b); }
        static Bits shiftLeft48 (Bits b) noexcept                 { return _mm512_slli_epi64 (b, 48); }

        // The sixteen entries fill two registers: a permute across both.
        static Bits powerOfTwo (Bits j) noexcept
        {
            // permutex2var uses each index's low four bits. Bit 3 picks the register, entries 0 to
            // 7 or 8 to 15, and bits 0 to 2 pick the lane, so j = 11 reads entry 11. The aligned
            // loads need powersOfTwo on a 64-byte boundary.
            return _mm512_castpd_si512 (_mm512_permutex2var_pd (_mm512_load_pd (powersOfTwo), j, _mm512_load_pd (powersOfTwo + 8)));
        }
    };

    using Kernels = WideKernels<Avx512>;
}

namespace sorvane
{
    // kernelsFor in MathsPath.cpp hands this set out only when cpuHasAvx512 holds.
    const HarmonicKernelSet avx512Kernels = Kernels::kernelSet();
}
