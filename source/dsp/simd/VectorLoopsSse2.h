#pragma once

// SSE2 (every x86-64 processor): the drive amp's soft clipper four samples at
// a time, and the oversampler's allpass chains for both channels and both
// paths in the four lanes of one register.

#include <algorithm>
#include <emmintrin.h>

namespace sorvane::simd
{
    // The cubic soft clipper (DriveAmp::shapeOutput) over the first multiple
    // of four samples; returns how many it took.
    inline int softClipBlock (float* samples, int numSamples, float railVoltage) noexcept
    {
        const auto rail = _mm_set1_ps (railVoltage);
        int i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto u = _mm_div_ps (_mm_loadu_ps (samples + i), rail);
            const auto cubic = _mm_mul_ps (_mm_add_ps (_mm_div_ps (_mm_mul_ps (_mm_mul_ps (u, u), u), _mm_set1_ps (-3.0f)), u), _mm_set1_ps (81.0f));
            const auto high = _mm_cmpge_ps (u, _mm_set1_ps (1.0f));
            const auto low = _mm_cmple_ps (u, _mm_set1_ps (-1.0f));
            auto y = _mm_or_ps (_mm_and_ps (high, rail), _mm_andnot_ps (high, cubic));
            y = _mm_or_ps (_mm_and_ps (low, _mm_set1_ps (-railVoltage)), _mm_andnot_ps (low, y));
            _mm_storeu_ps (samples + i, y);
        }

        return i;
    }

    //==========================================================================
    // Both channels at once with the direct and the delayed path side by side:
    // four independent allpass chains in the four lanes of one register,
    // [left direct, right direct, left delayed, right delayed]. Where the
    // delayed path has one section fewer, its lanes pass that section by.
    struct LanePath
    {
        LanePath (const float* coefficients, int directStages, int numStages)
            : sections (std::max (directStages, numStages - directStages))
        {
            const auto delayedStages = numStages - directStages;

            for (int n = 0; n < sections; ++n)
            {
                const auto direct = n < directStages ? coefficients[n] : 0.0f;
                const auto delayed = n < delayedStages ? coefficients[directStages + n] : 0.0f;
                gains[(size_t) n] = _mm_setr_ps (direct, direct, delayed, delayed);

                const auto directUsed = n < directStages ? -1 : 0, delayedUsed = n < delayedStages ? -1 : 0;
                used[(size_t) n] = _mm_castsi128_ps (_mm_setr_epi32 (directUsed, directUsed, delayedUsed, delayedUsed));
            }
        }

        // The lanes' states, gathered from and scattered back to the per-channel arrays.
        void load (const AllpassStates& state, int directStages)
        {
            for (int n = 0; n < sections; ++n)
                states[(size_t) n] = _mm_setr_ps (state[0][(size_t) n], state[1][(size_t) n],
                                                  state[0][(size_t) (directStages + n)], state[1][(size_t) (directStages + n)]);
        }

        void store (AllpassStates& state, int directStages, int numStages) const
        {
            for (int n = 0; n < sections; ++n)
            {
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, states[(size_t) n]);

                if (n < directStages)
                {
                    state[0][(size_t) n] = lanes[0];
                    state[1][(size_t) n] = lanes[1];
                }

                if (directStages + n < numStages)
                {
                    state[0][(size_t) (directStages + n)] = lanes[2];
                    state[1][(size_t) (directStages + n)] = lanes[3];
                }
            }
        }

        // Full is how many sections both paths have; only the ones after it
        // need their unused lanes masked.
        template <int Sections, int Full>
        inline __m128 run (__m128 x) noexcept
        {
            for (int n = 0; n < Sections; ++n)
            {
                const auto a = gains[(size_t) n];
                const auto output = _mm_add_ps (_mm_mul_ps (a, x), states[(size_t) n]);
                const auto newState = _mm_sub_ps (x, _mm_mul_ps (a, output));

                if (n < Full)
                {
                    states[(size_t) n] = newState;
                    x = output;
                }
                else
                {
                    const auto keep = used[(size_t) n];
                    states[(size_t) n] = _mm_or_ps (_mm_and_ps (keep, newState), _mm_andnot_ps (keep, states[(size_t) n]));
                    x = _mm_or_ps (_mm_and_ps (keep, output), _mm_andnot_ps (keep, x));
                }
            }

            return x;
        }

        int sections;
        __m128 gains[maximumAllpassStages], used[maximumAllpassStages], states[maximumAllpassStages];
    };

    // One 2x stage up for a stereo pair: each input sample becomes an even
    // (direct path) and an odd (delayed path) output sample.
    template <int Sections, int Full>
    void allpassLanesUp (const float* coefficients, int directStages, int numStages, AllpassStates& state,
                         const float* const* input, float* const* output, size_t numSamples) noexcept
    {
        LanePath lanes (coefficients, directStages, numStages);
        lanes.load (state, directStages);

        const auto* left = input[0];
        const auto* right = input[1];
        auto* leftOut = output[0];
        auto* rightOut = output[1];

        for (size_t i = 0; i < numSamples; ++i)
        {
            const auto pair = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
            const auto y = lanes.run<Sections, Full> (_mm_movelh_ps (pair, pair));

            // [left even, right even, left odd, right odd] -> [left even, left odd, right even, right odd]
            const auto interleaved = _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 1, 2, 0));
            _mm_storel_pi (reinterpret_cast<__m64*> (leftOut + (i << 1)), interleaved);
            _mm_storeh_pi (reinterpret_cast<__m64*> (rightOut + (i << 1)), interleaved);
        }

        lanes.store (state, directStages, numStages);
    }

    // One 2x stage down for a stereo pair: the mean of the direct path on the
    // even samples and the delayed path, one sample late, on the odd ones.
    template <int Sections, int Full>
    void allpassLanesDown (const float* coefficients, int directStages, int numStages, AllpassStates& state,
                           std::array<float, 2>& delays, const float* const* input, float* const* output, size_t numSamples) noexcept
    {
        LanePath lanes (coefficients, directStages, numStages);
        lanes.load (state, directStages);

        const auto* left = input[0];
        const auto* right = input[1];
        auto* leftOut = output[0];
        auto* rightOut = output[1];
        auto delay = _mm_setr_ps (delays[0], delays[1], 0.0f, 0.0f);
        const auto half = _mm_set1_ps (0.5f);

        for (size_t i = 0; i < numSamples; ++i)
        {
            // [left even, left odd] and [right even, right odd] -> [left even, right even, left odd, right odd]
            const auto leftPair = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (left + (i << 1)));
            const auto rightPair = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (right + (i << 1)));
            const auto y = lanes.run<Sections, Full> (_mm_unpacklo_ps (leftPair, rightPair));

            const auto result = _mm_mul_ps (_mm_add_ps (delay, y), half);
            _mm_store_ss (leftOut + i, result);
            _mm_store_ss (rightOut + i, _mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
            delay = _mm_movehl_ps (delay, y);
        }

        alignas (16) float lastDelays[4];
        _mm_store_ps (lastDelays, delay);
        delays = { lastDelays[0], lastDelays[1] };
        lanes.store (state, directStages, numStages);
    }
}
