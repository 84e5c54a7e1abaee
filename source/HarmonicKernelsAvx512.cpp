// Built with AVX-512 (F and DQ) and FMA enabled. As with the AVX2 kernels,
// keep this file free of shared inline code (JUCE, the standard library's
// templates): anything inline compiled here could be picked by the linker for
// callers on processors without these instructions.

#include "HarmonicKernels.h"

#include <immintrin.h>

namespace
{
    // Beyond 9.01, tanh rounds to exactly +-1 in single precision.
    constexpr float tanhSaturation = 9.1f;

    // 2^(j/16), j = 0..15, correctly rounded, as two registers of eight.
    alignas (64) constexpr double powersOfTwo[] {
        0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
        0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
        0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
        0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0
    };

    // exp in double precision, eight at a time, as the AVX2 kernel computes it
    // (table of 2^(j/16), series to r^6), with the table lookup done by a
    // permute across two registers and the series by fused multiply-adds.
    __m512d expInDouble (__m512d t) noexcept
    {
        t = _mm512_min_pd (_mm512_set1_pd (700.0), _mm512_max_pd (_mm512_set1_pd (-700.0), t));

        const auto k = _mm512_roundscale_pd (_mm512_mul_pd (t, _mm512_set1_pd (0x1.71547652b82fep+4)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        auto r = _mm512_fnmadd_pd (k, _mm512_set1_pd (0x1.62e42f0000000p-5), t);
        r = _mm512_fnmadd_pd (k, _mm512_set1_pd (0x1.df473de6af279p-30), r);

        constexpr double inverseFactorials[] { 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0 };
        auto p = _mm512_set1_pd (inverseFactorials[0]);
        for (int n = 1; n < 7; ++n)
            p = _mm512_fmadd_pd (p, r, _mm512_set1_pd (inverseFactorials[n]));

        const auto integer = _mm512_castpd_si512 (_mm512_add_pd (k, _mm512_set1_pd (6755399441055744.0)));
        const auto j = _mm512_and_si512 (integer, _mm512_set1_epi64 (15));
        const auto entry = _mm512_permutex2var_pd (_mm512_load_pd (powersOfTwo), j, _mm512_load_pd (powersOfTwo + 8));
        const auto scale = _mm512_add_epi64 (_mm512_castpd_si512 (entry), _mm512_slli_epi64 (_mm512_sub_epi64 (integer, j), 48));
        return _mm512_mul_pd (p, _mm512_castsi512_pd (scale));
    }

    __m512 roundedExp (__m512 x) noexcept
    {
        const auto low = expInDouble (_mm512_cvtps_pd (_mm512_castps512_ps256 (x)));
        const auto high = expInDouble (_mm512_cvtps_pd (_mm512_extractf32x8_ps (x, 1)));
        return _mm512_insertf32x8 (_mm512_castps256_ps512 (_mm512_cvtpd_ps (low)), _mm512_cvtpd_ps (high), 1);
    }

    // 1 / d to double precision: the 14-bit estimate and two Newton steps.
    __m512d reciprocal (__m512d d) noexcept
    {
        auto r = _mm512_rcp14_pd (d);
        r = _mm512_fmadd_pd (r, _mm512_fnmadd_pd (d, r, _mm512_set1_pd (1.0)), r);
        return _mm512_fmadd_pd (r, _mm512_fnmadd_pd (d, r, _mm512_set1_pd (1.0)), r);
    }

    // tanh of |x| below saturation in double: (1 - e^-2x) / (1 + e^-2x), or its
    // odd series near zero, where that quotient would cancel.
    __m512d tanhInDouble (__m512d x) noexcept
    {
        const auto magnitude = _mm512_abs_pd (x);

        const auto e = expInDouble (_mm512_mul_pd (magnitude, _mm512_set1_pd (-2.0)));
        const auto quotient = _mm512_mul_pd (_mm512_sub_pd (_mm512_set1_pd (1.0), e), reciprocal (_mm512_add_pd (_mm512_set1_pd (1.0), e)));

        // x - x^3/3 + 2x^5/15 - 17x^7/315, exact to double precision below 2^-7.
        const auto x2 = _mm512_mul_pd (magnitude, magnitude);
        auto series = _mm512_set1_pd (-17.0 / 315.0);
        series = _mm512_fmadd_pd (series, x2, _mm512_set1_pd (2.0 / 15.0));
        series = _mm512_fmadd_pd (series, x2, _mm512_set1_pd (-1.0 / 3.0));
        series = _mm512_fmadd_pd (series, x2, _mm512_set1_pd (1.0));
        series = _mm512_mul_pd (series, magnitude);

        const auto small = _mm512_cmp_pd_mask (magnitude, _mm512_set1_pd (0.0078125), _CMP_LT_OQ);
        const auto y = _mm512_mask_blend_pd (small, quotient, series);
        const auto sign = _mm512_and_si512 (_mm512_castpd_si512 (x), _mm512_set1_epi64 (static_cast<long long> (0x8000000000000000ull)));
        return _mm512_castsi512_pd (_mm512_or_si512 (_mm512_castpd_si512 (y), sign));
    }

    // Lanes where tanh rounds to +-1 take that value instead of y.
    __m512 saturate (__m512 x, __m512 y) noexcept
    {
        const auto saturated = _mm512_cmp_ps_mask (_mm512_abs_ps (x), _mm512_set1_ps (tanhSaturation), _CMP_GE_OQ);
        const auto sign = _mm512_and_si512 (_mm512_castps_si512 (x), _mm512_set1_epi32 (static_cast<int> (0x80000000u)));
        const auto unity = _mm512_castsi512_ps (_mm512_or_si512 (_mm512_castps_si512 (_mm512_set1_ps (1.0f)), sign));
        return _mm512_mask_blend_ps (saturated, y, unity);
    }

    __m512 roundedTanh (__m512 x) noexcept
    {
        const auto saturated = _mm512_cmp_ps_mask (_mm512_abs_ps (x), _mm512_set1_ps (tanhSaturation), _CMP_GE_OQ);
        const auto sign = _mm512_and_si512 (_mm512_castps_si512 (x), _mm512_set1_epi32 (static_cast<int> (0x80000000u)));
        const auto unity = _mm512_castsi512_ps (_mm512_or_si512 (_mm512_castps_si512 (_mm512_set1_ps (1.0f)), sign));

        const auto low = _mm512_cvtpd_ps (tanhInDouble (_mm512_cvtps_pd (_mm512_castps512_ps256 (x))));
        const auto high = _mm512_cvtpd_ps (tanhInDouble (_mm512_cvtps_pd (_mm512_extractf32x8_ps (x, 1))));
        const auto y = _mm512_insertf32x8 (_mm512_castps256_ps512 (low), high, 1);
        return _mm512_mask_blend_ps (saturated, y, unity);
    }

    inline __m512 detect (const float* signal, float inputScale, float vt, float scale) noexcept
    {
        const auto argument = _mm512_div_ps (_mm512_mul_ps (_mm512_loadu_ps (signal), _mm512_set1_ps (inputScale)), _mm512_set1_ps (vt));
        return _mm512_mul_ps (_mm512_sub_ps (roundedExp (argument), _mm512_set1_ps (1.0f)), _mm512_set1_ps (scale));
    }

    inline __m512 limit (const float* signal, __m512 side, float limiterInput, float gain) noexcept
    {
        const auto x = _mm512_div_ps (_mm512_loadu_ps (signal), _mm512_set1_ps (limiterInput));
        return _mm512_mul_ps (roundedTanh (x), _mm512_mul_ps (side, _mm512_set1_ps (gain)));
    }
}

namespace sorvane::avx512
{
    void detector (const float* signal, float* side, int numSamples, float inputScale, float vt, float scale) noexcept
    {
        for (int i = 0; i < numSamples; i += width)
            _mm512_storeu_ps (side + i, detect (signal + i, inputScale, vt, scale));
    }

    void limiter (float* signal, const float* side, int numSamples, float limiterInput, float gain) noexcept
    {
        for (int i = 0; i < numSamples; i += width)
            _mm512_storeu_ps (signal + i, limit (signal + i, _mm512_loadu_ps (side + i), limiterInput, gain));
    }

    void harmonics (float* left, float* right, float* leftSide, float* rightSide, int numSamples,
                    HarmonicChannel& l, HarmonicChannel& r) noexcept
    {
        if (numSamples <= 0)
            return;

        // The envelopes' recurrences are one long chain of steps, each waiting
        // on the one before: placed two at a time between the pieces of
        // independent maths (the detector a block ahead, the limiters' tanh),
        // few of them wait at any time and the processor does the maths in
        // their shadow.
        const auto lb0 = l.b0, lb1 = l.b1, la1 = l.a1, rb0 = r.b0, rb1 = r.b1, ra1 = r.a1;
        auto ls = l.envelope, rs = r.envelope;

        const auto steps = [&] (int k)
        {
            for (const auto end = k + 2; k < end; ++k)
            {
                const auto x = leftSide[k], w = rightSide[k];
                const auto y = lb0 * x + ls;
                const auto v = rb0 * w + rs;
                ls = lb1 * x - la1 * y;
                rs = rb1 * w - ra1 * v;
                leftSide[k] = y;
                rightSide[k] = v;
            }
        };

        const auto lower = [] (__m512 x) { return _mm512_cvtps_pd (_mm512_castps512_ps256 (x)); };
        const auto upper = [] (__m512 x) { return _mm512_cvtps_pd (_mm512_extractf32x8_ps (x, 1)); };
        const auto join = [] (__m512d low, __m512d high)
        {
            return _mm512_insertf32x8 (_mm512_castps256_ps512 (_mm512_cvtpd_ps (low)), _mm512_cvtpd_ps (high), 1);
        };

        const auto argument = [] (const float* signal, const HarmonicChannel& c)
        {
            return _mm512_div_ps (_mm512_mul_ps (_mm512_loadu_ps (signal), _mm512_set1_ps (c.inputScale)), _mm512_set1_ps (c.vt));
        };

        const auto storeSide = [] (float* side, __m512 e, const HarmonicChannel& c)
        {
            _mm512_storeu_ps (side, _mm512_mul_ps (_mm512_sub_ps (e, _mm512_set1_ps (1.0f)), _mm512_set1_ps (c.scale)));
        };

        _mm512_storeu_ps (leftSide, detect (left, l.inputScale, l.vt, l.scale));
        _mm512_storeu_ps (rightSide, detect (right, r.inputScale, r.vt, r.scale));

        for (int i = 0; i < numSamples; i += width)
        {
            const auto next = i + width;

            if (next < numSamples)
            {
                const auto la = argument (left + next, l), ra = argument (right + next, r);
                const auto le0 = expInDouble (lower (la));     steps (i);
                const auto le1 = expInDouble (upper (la));     steps (i + 2);
                storeSide (leftSide + next, join (le0, le1), l);
                const auto re0 = expInDouble (lower (ra));     steps (i + 4);
                const auto re1 = expInDouble (upper (ra));     steps (i + 6);
                storeSide (rightSide + next, join (re0, re1), r);
            }
            else
            {
                for (int k = i; k < i + 8; k += 2)
                    steps (k);
            }

            const auto lx = _mm512_div_ps (_mm512_loadu_ps (left + i), _mm512_set1_ps (l.limiterInput));
            const auto rx = _mm512_div_ps (_mm512_loadu_ps (right + i), _mm512_set1_ps (r.limiterInput));
            const auto lt0 = tanhInDouble (lower (lx));    steps (i + 8);
            const auto lt1 = tanhInDouble (upper (lx));    steps (i + 10);
            _mm512_storeu_ps (left + i, saturate (lx, join (lt0, lt1)));
            const auto rt0 = tanhInDouble (lower (rx));    steps (i + 12);
            const auto rt1 = tanhInDouble (upper (rx));    steps (i + 14);
            _mm512_storeu_ps (right + i, saturate (rx, join (rt0, rt1)));
        }

        l.envelope = ls;
        r.envelope = rs;

        for (int i = 0; i < numSamples; i += width)
        {
            _mm512_storeu_ps (left + i, _mm512_mul_ps (_mm512_loadu_ps (left + i), _mm512_mul_ps (_mm512_loadu_ps (leftSide + i), _mm512_set1_ps (l.gain))));
            _mm512_storeu_ps (right + i, _mm512_mul_ps (_mm512_loadu_ps (right + i), _mm512_mul_ps (_mm512_loadu_ps (rightSide + i), _mm512_set1_ps (r.gain))));
        }
    }
}
