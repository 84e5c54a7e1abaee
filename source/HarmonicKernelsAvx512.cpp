// Built with AVX-512 (F and DQ) and FMA enabled. As with the AVX2 kernels, FMA
// is used only inside the double-precision maths, and this file stays free of
// shared inline code (JUCE, the standard library's templates): anything inline
// compiled here could be picked by the linker for callers on processors
// without these instructions.

#include "HarmonicPipeline.h"

#include <immintrin.h>

namespace
{
    // Sixteen floats, and eight doubles at a time in the double-precision maths.
    struct Avx512
    {
        using Float = __m512;
        using Double = __m512d;
        static constexpr int width = 16;

        static Float set (float v) noexcept                       { return _mm512_set1_ps (v); }
        static Float load (const float* p) noexcept               { return _mm512_loadu_ps (p); }
        static void store (float* p, Float v) noexcept            { _mm512_storeu_ps (p, v); }
        static Float mul (Float a, Float b) noexcept              { return _mm512_mul_ps (a, b); }
        static Float div (Float a, Float b) noexcept              { return _mm512_div_ps (a, b); }
        static Float sub (Float a, Float b) noexcept              { return _mm512_sub_ps (a, b); }

        static Double lower (Float x) noexcept                    { return _mm512_cvtps_pd (_mm512_castps512_ps256 (x)); }
        static Double upper (Float x) noexcept                    { return _mm512_cvtps_pd (_mm512_extractf32x8_ps (x, 1)); }

        static Float join (Double low, Double high) noexcept
        {
            return _mm512_insertf32x8 (_mm512_castps256_ps512 (_mm512_cvtpd_ps (low)), _mm512_cvtpd_ps (high), 1);
        }

        // As the AVX2 exp, with the table lookup a permute across two registers.
        static Double exp (Double t) noexcept
        {
            t = _mm512_min_pd (_mm512_set1_pd (expLimit), _mm512_max_pd (_mm512_set1_pd (-expLimit), t));

            const auto k = _mm512_roundscale_pd (_mm512_mul_pd (t, _mm512_set1_pd (sixteenOverLn2)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            auto r = _mm512_fnmadd_pd (k, _mm512_set1_pd (ln2Over16High), t);
            r = _mm512_fnmadd_pd (k, _mm512_set1_pd (ln2Over16Low), r);

            auto p = _mm512_set1_pd (inverseFactorials[0]);
            for (int n = 1; n < 7; ++n)
                p = _mm512_fmadd_pd (p, r, _mm512_set1_pd (inverseFactorials[n]));

            const auto integer = _mm512_castpd_si512 (_mm512_add_pd (k, _mm512_set1_pd (integerShift)));
            const auto j = _mm512_and_si512 (integer, _mm512_set1_epi64 (15));
            const auto entry = _mm512_permutex2var_pd (_mm512_load_pd (powersOfTwo), j, _mm512_load_pd (powersOfTwo + 8));
            const auto scale = _mm512_add_epi64 (_mm512_castpd_si512 (entry), _mm512_slli_epi64 (_mm512_sub_epi64 (integer, j), 48));
            return _mm512_mul_pd (p, _mm512_castsi512_pd (scale));
        }

        // 1 / d to double precision: the 14-bit estimate and two Newton steps.
        static Double reciprocal (Double d) noexcept
        {
            auto r = _mm512_rcp14_pd (d);
            r = _mm512_fmadd_pd (r, _mm512_fnmadd_pd (d, r, _mm512_set1_pd (1.0)), r);
            return _mm512_fmadd_pd (r, _mm512_fnmadd_pd (d, r, _mm512_set1_pd (1.0)), r);
        }

        static Double tanh (Double x) noexcept
        {
            const auto magnitude = _mm512_abs_pd (x);

            const auto e = exp (_mm512_mul_pd (magnitude, _mm512_set1_pd (-2.0)));
            const auto quotient = _mm512_mul_pd (_mm512_sub_pd (_mm512_set1_pd (1.0), e), reciprocal (_mm512_add_pd (_mm512_set1_pd (1.0), e)));

            const auto x2 = _mm512_mul_pd (magnitude, magnitude);
            auto series = _mm512_set1_pd (tanhSeries[0]);
            for (int n = 1; n < 4; ++n)
                series = _mm512_fmadd_pd (series, x2, _mm512_set1_pd (tanhSeries[n]));
            series = _mm512_mul_pd (series, magnitude);

            const auto small = _mm512_cmp_pd_mask (magnitude, _mm512_set1_pd (tanhSeriesLimit), _CMP_LT_OQ);
            const auto y = _mm512_mask_blend_pd (small, quotient, series);
            const auto sign = _mm512_and_si512 (_mm512_castpd_si512 (x), _mm512_set1_epi64 (static_cast<long long> (0x8000000000000000ull)));
            return _mm512_castsi512_pd (_mm512_or_si512 (_mm512_castpd_si512 (y), sign));
        }

        // Lanes where tanh rounds to +-1 take that value instead of y.
        static Float saturate (Float x, Float y) noexcept
        {
            const auto saturated = _mm512_cmp_ps_mask (_mm512_abs_ps (x), _mm512_set1_ps (tanhSaturation), _CMP_GE_OQ);
            const auto sign = _mm512_and_si512 (_mm512_castps_si512 (x), _mm512_set1_epi32 (static_cast<int> (0x80000000u)));
            const auto unity = _mm512_castsi512_ps (_mm512_or_si512 (_mm512_castps_si512 (_mm512_set1_ps (1.0f)), sign));
            return _mm512_mask_blend_ps (saturated, y, unity);
        }
    };

    using Kernels = WideKernels<Avx512>;
}

namespace sorvane
{
    const HarmonicKernelSet avx512Kernels { Kernels::width, Kernels::detector, Kernels::limiter, Kernels::harmonics };
}
