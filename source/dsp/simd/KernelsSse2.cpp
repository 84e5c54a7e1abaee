// SSE2, which every x86-64 processor has, and nothing newer: no fused
// multiply-add (fma and fnma round the product, then the sum), no rounding
// instruction and no gather. Built with the plug-in's own flags.

#include "dsp/simd/HarmonicPipeline.h"

#include <emmintrin.h>

namespace
{
    // Four floats, and two doubles at a time in the double-precision maths.
    struct Sse2
    {
        using Float = __m128;
        using Double = __m128d;
        using Bits = __m128i;
        static constexpr int width = 4;

        static Float set (float v) noexcept                       { return _mm_set1_ps (v); }
        static Float load (const float* p) noexcept               { return _mm_loadu_ps (p); }
        static void store (float* p, Float v) noexcept            { _mm_storeu_ps (p, v); }
        static Float mul (Float a, Float b) noexcept              { return _mm_mul_ps (a, b); }
        static Float div (Float a, Float b) noexcept              { return _mm_div_ps (a, b); }
        static Float sub (Float a, Float b) noexcept              { return _mm_sub_ps (a, b); }
        // -0.0f has only the sign bit set, so andnot clears it: -3.0f gives 3.0f and -0.0f gives
        // +0.0f.
        static Float abs (Float x) noexcept                       { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); }
        static Float signOf (Float x) noexcept                    { return _mm_and_ps (_mm_set1_ps (-0.0f), x); }
        static Float orBits (Float a, Float b) noexcept           { return _mm_or_ps (a, b); }
        // There are no mask registers: the mask is a Float whose lanes are all ones where a >= b
        // and all zeros elsewhere, a NaN giving zeros.
        static Float greaterEqual (Float a, Float b) noexcept     { return _mm_cmpge_ps (a, b); }
        // Relies on whole-lane masks, as the comparisons give: (m & a) | (~m & b).
        static Float select (Float m, Float a, Float b) noexcept  { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }

        static Double lower (Float x) noexcept                    { return _mm_cvtps_pd (x); }
        // movehl moves lanes 2 and 3 down, so cvtps_pd, which reads only lanes 0 and 1, widens
        // them.
        static Double upper (Float x) noexcept                    { return _mm_cvtps_pd (_mm_movehl_ps (x, x)); }
        // cvtpd_ps leaves its two floats in lanes 0 and 1, and movelh puts high's pair above
        // low's.
        static Float join (Double low, Double high) noexcept      { return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)); }

        static Double set (double v) noexcept                     { return _mm_set1_pd (v); }
        static Double add (Double a, Double b) noexcept           { return _mm_add_pd (a, b); }
        static Double sub (Double a, Double b) noexcept           { return _mm_sub_pd (a, b); }
        static Double mul (Double a, Double b) noexcept           { return _mm_mul_pd (a, b); }
        static Double divide (Double a, Double b) noexcept        { return _mm_div_pd (a, b); }
        static Double min (Double a, Double b) noexcept           { return _mm_min_pd (a, b); }
        static Double max (Double a, Double b) noexcept           { return _mm_max_pd (a, b); }
        static Double abs (Double x) noexcept                     { return _mm_andnot_pd (_mm_set1_pd (-0.0), x); }
        static Double fma (Double a, Double b, Double c) noexcept { return _mm_add_pd (_mm_mul_pd (a, b), c); }
        static Double fnma (Double a, Double b, Double c) noexcept { return _mm_sub_pd (c, _mm_mul_pd (a, b)); }
        // All-ones 64-bit lanes where a < b, kept as a Double for select.
        static Double less (Double a, Double b) noexcept          { return _mm_cmplt_pd (a, b); }
        static Double select (Double m, Double a, Double b) noexcept { return _mm_or_pd (_mm_and_pd (m, a), _mm_andnot_pd (m, b)); }
        // Only ORs in x's sign, so y's sign bit must already be clear.
        static Double withSignOf (Double y, Double x) noexcept    { return _mm_or_pd (y, _mm_and_pd (_mm_set1_pd (-0.0), x)); }

        // Adding and taking away 2^52 + 2^51 rounds to an integer in the
        // current (nearest, ties to even) mode, for magnitudes below 2^51.
        static Double roundToInteger (Double x) noexcept
        {
            const auto shift = _mm_set1_pd (integerShift);
            // Let s = 2^52 + 2^51; doubles near s are one apart, so 2.5 + s rounds to s + 2 and
            // gives 2.0, and 3.5 gives 4.0. -2.5 becomes s - 2, giving -2.0, and the extra 2^51
            // keeps negative sums in that range. A negative input that rounds to zero comes out
            // +0.0. The two steps must not be folded into x, as reassociating floating-point maths
            // would do.
            return _mm_sub_pd (_mm_add_pd (x, shift), shift);
        }

        static Bits bits (Double x) noexcept                      { return _mm_castpd_si128 (x); }
        static Double fromBits (Bits b) noexcept                  { return _mm_castsi128_pd (b); }
        // An index from 0 to 15 into powerOfTwo's table.
        static Bits lowFourBits (Bits b) noexcept                 { return _mm_and_si128 (b, _mm_set1_epi64x (15)); }
        static Bits add64 (Bits a, Bits b) noexcept               { return _mm_add_epi64 (a, b); }
        static Bits sub64 (Bits a, Bits b) noexcept               { return _mm_sub_epi64 (a, b); }
        static Bits shiftLeft48 (Bits b) noexcept                 { return _mm_slli_epi64 (b, 48); }

        static Bits powerOfTwo (Bits j) noexcept
        {
            // SSE2 has no gather, so the table is read as 64-bit integers and each entry's bits
            // pass unchanged.
            const auto* table = reinterpret_cast<const long long*> (powersOfTwo);
            const auto low = _mm_cvtsi128_si64 (j);
            // unpackhi brings lane 1 down so that cvtsi128_si64, which reads lane 0, can take it.
            const auto high = _mm_cvtsi128_si64 (_mm_unpackhi_epi64 (j, j));
            // _mm_set_epi64x takes the high lane first, so table[low] lands in lane 0.
            return _mm_set_epi64x (table[high], table[low]);
        }
    };

    using Kernels = WideKernels<Sse2>;
}

namespace sorvane
{
    // Every x86-64 processor has SSE2, so kernelsFor returns this set for the sse2 path without a
    // check.
    const HarmonicKernelSet sse2Kernels = Kernels::kernelSet();
}
