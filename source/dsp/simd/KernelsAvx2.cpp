// Built with AVX2 and FMA enabled; FMA is used only inside the double-precision
// maths, never on the envelope's float steps. Keep this file free of shared
// inline code (JUCE, the standard library's templates): anything inline
// compiled here could be picked by the linker for callers on processors
// without AVX2.

#include "dsp/simd/HarmonicPipeline.h"

#include <immintrin.h>

namespace
{
    // Eight floats, and four doubles at a time in the double-precision maths.
    struct Avx2
    {
        using Float = __m256;
        using Double = __m256d;
        using Bits = __m256i;
        // Eight lanes give kernelSet the fused harmonics loop. With four pieces per channel, a
        // pair takes 8 / 8 = 1 envelope step per piece and one channel 8 / 4 = 2.
        static constexpr int width = 8;

        static Float set (float v) noexcept                       { return _mm256_set1_ps (v); }
        static Float load (const float* p) noexcept               { return _mm256_loadu_ps (p); }
        static void store (float* p, Float v) noexcept            { _mm256_storeu_ps (p, v); }
        static Float mul (Float a, Float b) noexcept              { return _mm256_mul_ps (a, b); }
        static Float div (Float a, Float b) noexcept              { return _mm256_div_ps (a, b); }
        static Float sub (Float a, Float b) noexcept              { return _mm256_sub_ps (a, b); }
        // -0.0f has only the sign bit set, so andnot clears that bit for the magnitude. signOf
        // keeps just that bit, which saturate ORs into 1.0f to give +1 or -1 with the input's
        // sign.
        static Float abs (Float x) noexcept                       { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x); }
        static Float signOf (Float x) noexcept                    { return _mm256_and_ps (_mm256_set1_ps (-0.0f), x); }
        static Float orBits (Float a, Float b) noexcept           { return _mm256_or_ps (a, b); }
        // An ordered compare is false on a NaN lane, so saturate leaves that lane's computed tanh
        // rather than forcing it to +-1.
        static Float greaterEqual (Float a, Float b) noexcept     { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
        // blendv takes its second operand where the mask's sign bit is set, so the operands are
        // swapped to yield a wherever m holds.
        static Float select (Float m, Float a, Float b) noexcept  { return _mm256_blendv_ps (b, a, m); }

        static Double lower (Float x) noexcept                    { return _mm256_cvtps_pd (_mm256_castps256_ps128 (x)); }
        static Double upper (Float x) noexcept                    { return _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)); }
        // Each half is narrowed on its own with a single rounding from double; _mm256_set_m128
        // takes the high half first.
        static Float join (Double low, Double high) noexcept      { return _mm256_set_m128 (_mm256_cvtpd_ps (high), _mm256_cvtpd_ps (low)); }

        static Double set (double v) noexcept                     { return _mm256_set1_pd (v); }
        static Double add (Double a, Double b) noexcept           { return _mm256_add_pd (a, b); }
        static Double sub (Double a, Double b) noexcept           { return _mm256_sub_pd (a, b); }
        static Double mul (Double a, Double b) noexcept           { return _mm256_mul_pd (a, b); }
        static Double divide (Double a, Double b) noexcept        { return _mm256_div_pd (a, b); }
        static Double min (Double a, Double b) noexcept           { return _mm256_min_pd (a, b); }
        static Double max (Double a, Double b) noexcept           { return _mm256_max_pd (a, b); }
        static Double abs (Double x) noexcept                     { return _mm256_andnot_pd (_mm256_set1_pd (-0.0), x); }
        static Double fma (Double a, Double b, Double c) noexcept { return _mm256_fmadd_pd (a, b, c); }
        static Double fnma (Double a, Double b, Double c) noexcept { return _mm256_fnmadd_pd (a, b, c); }
        // Nearest with ties to even, as the traits require. Exceptions are suppressed, so the
        // rounding raises no inexact flag.
        static Double roundToInteger (Double x) noexcept          { return _mm256_round_pd (x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
        static Double less (Double a, Double b) noexcept          { return _mm256_cmp_pd (a, b, _CMP_LT_OQ); }
        static Double select (Double m, Double a, Double b) noexcept { return _mm256_blendv_pd (b, a, m); }
        static Double withSignOf (Double y, Double x) noexcept    { return _mm256_or_pd (y, _mm256_and_pd (_mm256_set1_pd (-0.0), x)); }

        static Bits bits (Double x) noexcept                      { return _mm256_castpd_si256 (x); }
        static Double fromBits (Bits b) noexcept                  { return _mm256_castsi256_pd (b); }
        // The low four bits of k + 2^52 + 2^51 are k mod 16, negative k included, because 2^51 is
        // a multiple of 16. For k = -3 this gives j = 13 and m = -1, since 16 * -1 + 13 = -3.
        static Bits lowFourBits (Bits b) noexcept                 { return _mm256_and_si256 (b, _mm256_set1_epi64x (15)); }
        static Bits add64 (Bits a, Bits b) noexcept               { return _mm256_add_epi64 (a, b); }
        static Bits sub64 (Bits a, Bits b) noexcept               { return _mm256_sub_epi64 (a, b); }
        // Shifting by 48 pushes the shift constant's exponent and its 2^51 bit out of the 64-bit
        // lane. What is left is 16m << 48, which add64 then adds into the table entry's exponent
        // field.
        static Bits shiftLeft48 (Bits b) noexcept                 { return _mm256_slli_epi64 (b, 48); }

        static Bits powerOfTwo (Bits j) noexcept
        {
            // Each lane's j, kept within 0 to 15 by the mask, picks one of the sixteen table
            // doubles at an 8-byte stride. The entries are read as bit patterns so that the
            // exponent can be added as an integer.
            return _mm256_i64gather_epi64 (reinterpret_cast<const long long*> (powersOfTwo), j, 8);
        }
    };

    using Kernels = WideKernels<Avx2>;
}

namespace sorvane
{
    // Filled from kernelSet with these traits. Because the width is 8, its harmonics entry is the
    // fused loop and not null.
    const HarmonicKernelSet avx2Kernels = Kernels::kernelSet();
}
