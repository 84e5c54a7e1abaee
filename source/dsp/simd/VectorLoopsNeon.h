#pragma once

// AArch64 NEON (every 64-bit ARM processor): the drive amp's soft clipper four
// samples at a time, and the oversampler's allpass chains for both channels
// and both paths in the four lanes of one register, as VectorLoopsSse2.h
// does, operation for operation.

#include <algorithm>
#include <arm_neon.h>

namespace sorvane::simd
{
    // The cubic soft clipper (DriveAmp::shapeOutput) over the first multiple
    // of four samples; returns how many it took.
    inline int softClipBlock (float* samples, int numSamples, float railVoltage) noexcept
    {
        const auto rail = vdupq_n_f32 (railVoltage);
        int i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto u = vdivq_f32 (vld1q_f32 (samples + i), rail);
            const auto cubic = vmulq_f32 (vaddq_f32 (vdivq_f32 (vmulq_f32 (vmulq_f32 (u, u), u), vdupq_n_f32 (-3.0f)), u), vdupq_n_f32 (81.0f));
            const auto high = vcgeq_f32 (u, vdupq_n_f32 (1.0f));
            const auto low = vcleq_f32 (u, vdupq_n_f32 (-1.0f));
            const auto y = vbslq_f32 (high, rail, cubic);
            vst1q_f32 (samples + i, vbslq_f32 (low, vdupq_n_f32 (-railVoltage), y));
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
                gains[(size_t) n] = lanes (direct, direct, delayed, delayed);

                const auto directUsed = n < directStages ? ~0u : 0u, delayedUsed = n < delayedStages ? ~0u : 0u;
                const uint32_t flags[] { directUsed, directUsed, delayedUsed, delayedUsed };
                used[(size_t) n] = vld1q_u32 (flags);
            }
        }

        static float32x4_t lanes (float a, float b, float c, float d) noexcept
        {
            const float values[] { a, b, c, d };
            return vld1q_f32 (values);
        }

        // The lanes' states, gathered from and scattered back to the per-channel arrays.
        void load (const AllpassStates& state, int directStages)
        {
            for (int n = 0; n < sections; ++n)
                states[(size_t) n] = lanes (state[0][(size_t) n], state[1][(size_t) n],
                                            state[0][(size_t) (directStages + n)], state[1][(size_t) (directStages + n)]);
        }

        void store (AllpassStates& state, int directStages, int numStages) const
        {
            for (int n = 0; n < sections; ++n)
            {
                float values[4];
                vst1q_f32 (values, states[(size_t) n]);

                if (n < directStages)
                {
                    state[0][(size_t) n] = values[0];
                    state[1][(size_t) n] = values[1];
                }

                if (directStages + n < numStages)
                {
                    state[0][(size_t) (directStages + n)] = values[2];
                    state[1][(size_t) (directStages + n)] = values[3];
                }
            }
        }

        // Full is how many sections both paths have; only the ones after it
        // need their unused lanes masked.
        template <int Sections, int Full>
        inline float32x4_t run (float32x4_t x) noexcept
        {
            for (int n = 0; n < Sections; ++n)
            {
                const auto a = gains[(size_t) n];
                const auto output = vaddq_f32 (vmulq_f32 (a, x), states[(size_t) n]);
                const auto newState = vsubq_f32 (x, vmulq_f32 (a, output));

                if (n < Full)
                {
                    states[(size_t) n] = newState;
                    x = output;
                }
                else
                {
                    const auto keep = used[(size_t) n];
                    states[(size_t) n] = vbslq_f32 (keep, newState, states[(size_t) n]);
                    x = vbslq_f32 (keep, output, x);
                }
            }

            return x;
        }

        int sections;
        float32x4_t gains[maximumAllpassStages], states[maximumAllpassStages];
        uint32x4_t used[maximumAllpassStages];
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
            const auto pair = vset_lane_f32 (right[i], vdup_n_f32 (left[i]), 1);
            const auto y = lanes.run<Sections, Full> (vcombine_f32 (pair, pair));

            // [left even, right even] and [left odd, right odd] -> [left even, left odd] and [right even, right odd]
            const auto even = vget_low_f32 (y), odd = vget_high_f32 (y);
            vst1_f32 (leftOut + (i << 1), vzip1_f32 (even, odd));
            vst1_f32 (rightOut + (i << 1), vzip2_f32 (even, odd));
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
        auto delay = vld1_f32 (delays.data());
        const auto half = vdup_n_f32 (0.5f);

        for (size_t i = 0; i < numSamples; ++i)
        {
            // [left even, left odd] and [right even, right odd] -> [left even, right even, left odd, right odd]
            const auto leftPair = vld1_f32 (left + (i << 1));
            const auto rightPair = vld1_f32 (right + (i << 1));
            const auto y = lanes.run<Sections, Full> (vcombine_f32 (vzip1_f32 (leftPair, rightPair), vzip2_f32 (leftPair, rightPair)));

            const auto result = vmul_f32 (vadd_f32 (delay, vget_low_f32 (y)), half);
            leftOut[i] = vget_lane_f32 (result, 0);
            rightOut[i] = vget_lane_f32 (result, 1);
            delay = vget_high_f32 (y);
        }

        vst1_f32 (delays.data(), delay);
        lanes.store (state, directStages, numStages);
    }
}
