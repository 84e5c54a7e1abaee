// Built with AVX2 and FMA enabled; FMA is used only inside the double-precision
// maths, never on the envelope's float steps. Keep this file free of shared
// inline code (JUCE, the standard library's templates): anything inline
// compiled here could be picked by the linker for callers on processors
// without AVX2.

#include "HarmonicKernels.h"

#include <immintrin.h>

namespace
{
    // Beyond 9.01, tanh rounds to exactly +-1 in single precision.
    constexpr float tanhSaturation = 9.1f;

    // 2^(j/16), j = 0..15, correctly rounded.
    alignas (32) constexpr double powersOfTwo[] {
        0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
        0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
        0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
        0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0
    };

    // exp in double precision, four at a time: t = (16m + j) ln2/16 + r with
    // |r| <= ln2/32, e^t = 2^m 2^(j/16) e^r, e^r by its Taylor series to r^6
    // (relative error below 5e-16). Arguments are kept within +-700.
    __m256d expInDouble (__m256d t) noexcept
    {
        t = _mm256_min_pd (_mm256_set1_pd (700.0), _mm256_max_pd (_mm256_set1_pd (-700.0), t));

        const auto k = _mm256_round_pd (_mm256_mul_pd (t, _mm256_set1_pd (0x1.71547652b82fep+4)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        auto r = _mm256_fnmadd_pd (k, _mm256_set1_pd (0x1.62e42f0000000p-5), t);
        r = _mm256_fnmadd_pd (k, _mm256_set1_pd (0x1.df473de6af279p-30), r);

        constexpr double inverseFactorials[] { 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0 };
        auto p = _mm256_set1_pd (inverseFactorials[0]);
        for (int n = 1; n < 7; ++n)
            p = _mm256_fmadd_pd (p, r, _mm256_set1_pd (inverseFactorials[n]));

        // 2^52 + 2^51 leaves k in the low mantissa bits; 2^m goes straight into
        // the exponent of the table entry: (k - j) << 48 is m << 52.
        const auto integer = _mm256_castpd_si256 (_mm256_add_pd (k, _mm256_set1_pd (6755399441055744.0)));
        const auto j = _mm256_and_si256 (integer, _mm256_set1_epi64x (15));
        const auto entry = _mm256_i64gather_epi64 (reinterpret_cast<const long long*> (powersOfTwo), j, 8);
        const auto scale = _mm256_add_epi64 (entry, _mm256_slli_epi64 (_mm256_sub_epi64 (integer, j), 48));
        return _mm256_mul_pd (p, _mm256_castsi256_pd (scale));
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
        series = _mm256_fmadd_pd (series, x2, _mm256_set1_pd (2.0 / 15.0));
        series = _mm256_fmadd_pd (series, x2, _mm256_set1_pd (-1.0 / 3.0));
        series = _mm256_fmadd_pd (series, x2, _mm256_set1_pd (1.0));
        series = _mm256_mul_pd (series, magnitude);

        const auto small = _mm256_cmp_pd (magnitude, _mm256_set1_pd (0.0078125), _CMP_LT_OQ);
        const auto y = _mm256_blendv_pd (quotient, series, small);
        return _mm256_or_pd (y, _mm256_and_pd (signMask, x));
    }

    // Lanes where tanh rounds to +-1 take that value instead of y.
    __m256 saturate (__m256 x, __m256 y) noexcept
    {
        const auto magnitude = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x);
        const auto saturated = _mm256_cmp_ps (magnitude, _mm256_set1_ps (tanhSaturation), _CMP_GE_OQ);
        const auto unity = _mm256_or_ps (_mm256_set1_ps (1.0f), _mm256_and_ps (_mm256_set1_ps (-0.0f), x));
        return _mm256_blendv_ps (y, unity, saturated);
    }

    __m256 roundedTanh (__m256 x) noexcept
    {
        const auto low = _mm256_cvtpd_ps (tanhInDouble (_mm256_cvtps_pd (_mm256_castps256_ps128 (x))));
        const auto high = _mm256_cvtpd_ps (tanhInDouble (_mm256_cvtps_pd (_mm256_extractf128_ps (x, 1))));
        return saturate (x, _mm256_set_m128 (high, low));
    }

    inline __m256 detect (const float* signal, float inputScale, float vt, float scale) noexcept
    {
        const auto argument = _mm256_div_ps (_mm256_mul_ps (_mm256_loadu_ps (signal), _mm256_set1_ps (inputScale)), _mm256_set1_ps (vt));
        return _mm256_mul_ps (_mm256_sub_ps (roundedExp (argument), _mm256_set1_ps (1.0f)), _mm256_set1_ps (scale));
    }

    inline __m256 limit (const float* signal, __m256 side, float limiterInput, float gain) noexcept
    {
        const auto x = _mm256_div_ps (_mm256_loadu_ps (signal), _mm256_set1_ps (limiterInput));
        return _mm256_mul_ps (roundedTanh (x), _mm256_mul_ps (side, _mm256_set1_ps (gain)));
    }
}

namespace sorvane::avx2
{
    void detector (const float* signal, float* side, int numSamples, float inputScale, float vt, float scale) noexcept
    {
        for (int i = 0; i < numSamples; i += width)
            _mm256_storeu_ps (side + i, detect (signal + i, inputScale, vt, scale));
    }

    void limiter (float* signal, const float* side, int numSamples, float limiterInput, float gain) noexcept
    {
        for (int i = 0; i < numSamples; i += width)
            _mm256_storeu_ps (signal + i, limit (signal + i, _mm256_loadu_ps (side + i), limiterInput, gain));
    }

    void harmonics (float* left, float* right, float* leftSide, float* rightSide, int numSamples,
                    HarmonicChannel& l, HarmonicChannel& r) noexcept
    {
        if (numSamples <= 0)
            return;

        // The envelopes' recurrences are one long chain of steps, each waiting
        // on the one before: placed one at a time between the pieces of
        // independent maths (the detector a block ahead, the limiters' tanh),
        // few of them wait at any time and the processor does the maths in
        // their shadow.
        const auto lb0 = l.b0, lb1 = l.b1, la1 = l.a1, rb0 = r.b0, rb1 = r.b1, ra1 = r.a1;
        auto ls = l.envelope, rs = r.envelope;

        const auto step = [&] (int k)
        {
            const auto x = leftSide[k], w = rightSide[k];
            const auto y = lb0 * x + ls;
            const auto v = rb0 * w + rs;
            ls = lb1 * x - la1 * y;
            rs = rb1 * w - ra1 * v;
            leftSide[k] = y;
            rightSide[k] = v;
        };

        const auto lower = [] (__m256 x) { return _mm256_cvtps_pd (_mm256_castps256_ps128 (x)); };
        const auto upper = [] (__m256 x) { return _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)); };
        const auto join = [] (__m256d low, __m256d high) { return _mm256_set_m128 (_mm256_cvtpd_ps (high), _mm256_cvtpd_ps (low)); };

        const auto argument = [] (const float* signal, const HarmonicChannel& c)
        {
            return _mm256_div_ps (_mm256_mul_ps (_mm256_loadu_ps (signal), _mm256_set1_ps (c.inputScale)), _mm256_set1_ps (c.vt));
        };

        const auto storeSide = [] (float* side, __m256 e, const HarmonicChannel& c)
        {
            _mm256_storeu_ps (side, _mm256_mul_ps (_mm256_sub_ps (e, _mm256_set1_ps (1.0f)), _mm256_set1_ps (c.scale)));
        };

        _mm256_storeu_ps (leftSide, detect (left, l.inputScale, l.vt, l.scale));
        _mm256_storeu_ps (rightSide, detect (right, r.inputScale, r.vt, r.scale));

        for (int i = 0; i < numSamples; i += width)
        {
            const auto next = i + width;

            if (next < numSamples)
            {
                const auto la = argument (left + next, l), ra = argument (right + next, r);
                const auto le0 = expInDouble (lower (la));     step (i);
                const auto le1 = expInDouble (upper (la));     step (i + 1);
                storeSide (leftSide + next, join (le0, le1), l);
                const auto re0 = expInDouble (lower (ra));     step (i + 2);
                const auto re1 = expInDouble (upper (ra));     step (i + 3);
                storeSide (rightSide + next, join (re0, re1), r);
            }
            else
            {
                for (int k = i; k < i + 4; ++k)
                    step (k);
            }

            const auto lx = _mm256_div_ps (_mm256_loadu_ps (left + i), _mm256_set1_ps (l.limiterInput));
            const auto rx = _mm256_div_ps (_mm256_loadu_ps (right + i), _mm256_set1_ps (r.limiterInput));
            const auto lt0 = tanhInDouble (lower (lx));    step (i + 4);
            const auto lt1 = tanhInDouble (upper (lx));    step (i + 5);
            _mm256_storeu_ps (left + i, saturate (lx, join (lt0, lt1)));
            const auto rt0 = tanhInDouble (lower (rx));    step (i + 6);
            const auto rt1 = tanhInDouble (upper (rx));    step (i + 7);
            _mm256_storeu_ps (right + i, saturate (rx, join (rt0, rt1)));
        }

        l.envelope = ls;
        r.envelope = rs;

        for (int i = 0; i < numSamples; i += width)
        {
            _mm256_storeu_ps (left + i, _mm256_mul_ps (_mm256_loadu_ps (left + i), _mm256_mul_ps (_mm256_loadu_ps (leftSide + i), _mm256_set1_ps (l.gain))));
            _mm256_storeu_ps (right + i, _mm256_mul_ps (_mm256_loadu_ps (right + i), _mm256_mul_ps (_mm256_loadu_ps (rightSide + i), _mm256_set1_ps (r.gain))));
        }
    }
}
