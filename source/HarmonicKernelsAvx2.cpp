// Built with AVX2 enabled. Keep this file free of shared inline code (JUCE,
// the standard library's templates): anything inline compiled here could be
// picked by the linker for callers on processors without AVX2.

#include "HarmonicKernelsAvx2.h"

#include <immintrin.h>

namespace
{
    // Beyond 9.01, tanh rounds to exactly +-1 in single precision.
    constexpr float tanhSaturation = 9.1f;

    // exp in double precision, four at a time: t = k ln2 + r with |r| <= ln2/2,
    // e^r by its Taylor series to r^12 (relative error below 2e-16), and 2^k
    // put straight into the exponent bits. Arguments are kept within +-700.
    __m256d expInDouble (__m256d t) noexcept
    {
        t = _mm256_min_pd (_mm256_set1_pd (700.0), _mm256_max_pd (_mm256_set1_pd (-700.0), t));

        const auto k = _mm256_round_pd (_mm256_mul_pd (t, _mm256_set1_pd (1.4426950408889634)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        auto r = _mm256_sub_pd (t, _mm256_mul_pd (k, _mm256_set1_pd (0.693145751953125)));
        r = _mm256_sub_pd (r, _mm256_mul_pd (k, _mm256_set1_pd (1.42860682030941723212e-6)));

        constexpr double inverseFactorials[] { 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
                                               1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0,
                                               1.0 / 6.0, 0.5, 1.0, 1.0 };
        auto p = _mm256_set1_pd (inverseFactorials[0]);
        for (int n = 1; n < 13; ++n)
            p = _mm256_add_pd (_mm256_mul_pd (p, r), _mm256_set1_pd (inverseFactorials[n]));

        // 2^52 + 2^51 leaves k as an integer in the low mantissa bits.
        const auto integer = _mm256_castpd_si256 (_mm256_add_pd (k, _mm256_set1_pd (6755399441055744.0)));
        const auto scale = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_add_epi64 (integer, _mm256_set1_epi64x (1023)), 52));
        return _mm256_mul_pd (p, scale);
    }

    __m256 roundedExp (__m256 x) noexcept
    {
        const auto low = expInDouble (_mm256_cvtps_pd (_mm256_castps256_ps128 (x)));
        const auto high = expInDouble (_mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)));
        return _mm256_set_m128 (_mm256_cvtpd_ps (high), _mm256_cvtpd_ps (low));
    }

    // tanh of |x| below saturation in double: (1 - e^-2x) / (1 + e^-2x), or its
    // odd series near zero, where that quotient would cancel.
    __m256d tanhInDouble (__m256d x) noexcept
    {
        const auto signMask = _mm256_set1_pd (-0.0);
        const auto magnitude = _mm256_andnot_pd (signMask, x);

        const auto e = expInDouble (_mm256_mul_pd (magnitude, _mm256_set1_pd (-2.0)));
        const auto quotient = _mm256_div_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), e), _mm256_add_pd (_mm256_set1_pd (1.0), e));

        // x - x^3/3 + 2x^5/15 - 17x^7/315, exact to double precision below 2^-7.
        const auto x2 = _mm256_mul_pd (magnitude, magnitude);
        auto series = _mm256_set1_pd (-17.0 / 315.0);
        series = _mm256_add_pd (_mm256_mul_pd (series, x2), _mm256_set1_pd (2.0 / 15.0));
        series = _mm256_add_pd (_mm256_mul_pd (series, x2), _mm256_set1_pd (-1.0 / 3.0));
        series = _mm256_add_pd (_mm256_mul_pd (series, x2), _mm256_set1_pd (1.0));
        series = _mm256_mul_pd (series, magnitude);

        const auto small = _mm256_cmp_pd (magnitude, _mm256_set1_pd (0.0078125), _CMP_LT_OQ);
        const auto y = _mm256_blendv_pd (quotient, series, small);
        return _mm256_or_pd (y, _mm256_and_pd (signMask, x));
    }

    __m256 roundedTanh (__m256 x) noexcept
    {
        const auto magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
        const auto saturated = _mm256_cmp_ps (magnitude, _mm256_set1_ps (tanhSaturation), _CMP_GE_OQ);
        const auto unity = _mm256_or_ps (_mm256_set1_ps (1.0f), _mm256_and_ps (_mm256_set1_ps (-0.0f), x));

        if (_mm256_movemask_ps (saturated) == 0xff)
            return unity;

        const auto low = tanhInDouble (_mm256_cvtps_pd (_mm256_castps256_ps128 (x)));
        const auto high = tanhInDouble (_mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)));
        const auto y = _mm256_set_m128 (_mm256_cvtpd_ps (high), _mm256_cvtpd_ps (low));
        return _mm256_blendv_ps (y, unity, saturated);
    }
}

namespace sorvane::avx2
{
    void detector (const float* signal, float* side, int numSamples, float inputScale, float vt, float scale) noexcept
    {
        for (int i = 0; i < numSamples; i += 8)
        {
            const auto argument = _mm256_div_ps (_mm256_mul_ps (_mm256_loadu_ps (signal + i), _mm256_set1_ps (inputScale)), _mm256_set1_ps (vt));
            _mm256_storeu_ps (side + i, _mm256_mul_ps (_mm256_sub_ps (roundedExp (argument), _mm256_set1_ps (1.0f)), _mm256_set1_ps (scale)));
        }
    }

    void limiter (float* signal, const float* side, int numSamples, float limiterInput, float gain) noexcept
    {
        for (int i = 0; i < numSamples; i += 8)
        {
            const auto x = _mm256_div_ps (_mm256_loadu_ps (signal + i), _mm256_set1_ps (limiterInput));
            const auto envelope = _mm256_mul_ps (_mm256_loadu_ps (side + i), _mm256_set1_ps (gain));
            _mm256_storeu_ps (signal + i, _mm256_mul_ps (roundedTanh (x), envelope));
        }
    }
}
