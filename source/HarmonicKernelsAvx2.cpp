// Built with AVX2 enabled. Keep this file free of shared inline code (JUCE,
// the standard library's templates): anything inline compiled here could be
// picked by the linker for callers on processors without AVX2.

#include "HarmonicKernelsAvx2.h"

#include <immintrin.h>
#include <sleef.h>

namespace
{
    // Beyond 9.01, tanh rounds to exactly +-1 in single precision.
    constexpr float tanhSaturation = 9.1f;

    __m256 roundedExp (__m256 x) noexcept
    {
        const auto low = Sleef_expd4_u10 (_mm256_cvtps_pd (_mm256_castps256_ps128 (x)));
        const auto high = Sleef_expd4_u10 (_mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)));
        return _mm256_set_m128 (_mm256_cvtpd_ps (high), _mm256_cvtpd_ps (low));
    }

    // tanh(x) = sign(x) t / (t + 2), t = expm1(2|x|)
    __m256d tanhInDouble (__m256d x) noexcept
    {
        const auto signMask = _mm256_set1_pd (-0.0);
        const auto magnitude = _mm256_andnot_pd (signMask, x);
        const auto t = Sleef_expm1d4_u10 (_mm256_add_pd (magnitude, magnitude));
        const auto y = _mm256_div_pd (t, _mm256_add_pd (t, _mm256_set1_pd (2.0)));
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
