// Built with AVX2 and FMA enabled; FMA is used only inside the double-precision
// maths, never on the envelope's float steps. Keep this file free of shared
// inline code (JUCE, the standard library's templates): anything inline
// compiled here could be picked by the linker for callers on processors
// without AVX2.

#include "HarmonicPipeline.h"

#include <immintrin.h>

namespace
{
    // Eight floats, and four doubles at a time in the double-precision maths.
    struct Avx2
    {
        using Float = __m256;
        using Double = __m256d;
        static constexpr int width = 8;

        static Float set (float v) noexcept                       { return _mm256_set1_ps (v); }
        static Float load (const float* p) noexcept               { return _mm256_loadu_ps (p); }
        static void store (float* p, Float v) noexcept            { _mm256_storeu_ps (p, v); }
        static Float mul (Float a, Float b) noexcept              { return _mm256_mul_ps (a, b); }
        static Float div (Float a, Float b) noexcept              { return _mm256_div_ps (a, b); }
        static Float sub (Float a, Float b) noexcept              { return _mm256_sub_ps (a, b); }

        static Double lower (Float x) noexcept                    { return _mm256_cvtps_pd (_mm256_castps256_ps128 (x)); }
        static Double upper (Float x) noexcept                    { return _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)); }
        static Float join (Double low, Double high) noexcept      { return _mm256_set_m128 (_mm256_cvtpd_ps (high), _mm256_cvtpd_ps (low)); }

        static Double exp (Double t) noexcept
        {
            t = _mm256_min_pd (_mm256_set1_pd (expLimit), _mm256_max_pd (_mm256_set1_pd (-expLimit), t));

            const auto k = _mm256_round_pd (_mm256_mul_pd (t, _mm256_set1_pd (sixteenOverLn2)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            auto r = _mm256_fnmadd_pd (k, _mm256_set1_pd (ln2Over16High), t);
            r = _mm256_fnmadd_pd (k, _mm256_set1_pd (ln2Over16Low), r);

            auto p = _mm256_set1_pd (inverseFactorials[0]);
            for (int n = 1; n < 7; ++n)
                p = _mm256_fmadd_pd (p, r, _mm256_set1_pd (inverseFactorials[n]));

            // 2^m goes straight into the exponent of the table entry:
            // (k - j) << 48 is m << 52.
            const auto integer = _mm256_castpd_si256 (_mm256_add_pd (k, _mm256_set1_pd (integerShift)));
            const auto j = _mm256_and_si256 (integer, _mm256_set1_epi64x (15));
            const auto entry = _mm256_i64gather_epi64 (reinterpret_cast<const long long*> (powersOfTwo), j, 8);
            const auto scale = _mm256_add_epi64 (entry, _mm256_slli_epi64 (_mm256_sub_epi64 (integer, j), 48));
            return _mm256_mul_pd (p, _mm256_castsi256_pd (scale));
        }

        static Double tanh (Double x) noexcept
        {
            const auto signMask = _mm256_set1_pd (-0.0);
            const auto magnitude = _mm256_andnot_pd (signMask, x);

            const auto e = exp (_mm256_mul_pd (magnitude, _mm256_set1_pd (-2.0)));
            const auto quotient = _mm256_div_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), e), _mm256_add_pd (_mm256_set1_pd (1.0), e));

            const auto x2 = _mm256_mul_pd (magnitude, magnitude);
            auto series = _mm256_set1_pd (tanhSeries[0]);
            for (int n = 1; n < 4; ++n)
                series = _mm256_fmadd_pd (series, x2, _mm256_set1_pd (tanhSeries[n]));
            series = _mm256_mul_pd (series, magnitude);

            const auto small = _mm256_cmp_pd (magnitude, _mm256_set1_pd (tanhSeriesLimit), _CMP_LT_OQ);
            const auto y = _mm256_blendv_pd (quotient, series, small);
            return _mm256_or_pd (y, _mm256_and_pd (signMask, x));
        }

        // Lanes where tanh rounds to +-1 take that value instead of y.
        static Float saturate (Float x, Float y) noexcept
        {
            const auto magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
            const auto saturated = _mm256_cmp_ps (magnitude, _mm256_set1_ps (tanhSaturation), _CMP_GE_OQ);
            const auto unity = _mm256_or_ps (_mm256_set1_ps (1.0f), _mm256_and_ps (_mm256_set1_ps (-0.0f), x));
            return _mm256_blendv_ps (y, unity, saturated);
        }
    };

    using Kernels = WideKernels<Avx2>;
}

namespace sorvane
{
    const HarmonicKernelSet avx2Kernels { Kernels::width, Kernels::detector, Kernels::limiter, Kernels::harmonics };
}
