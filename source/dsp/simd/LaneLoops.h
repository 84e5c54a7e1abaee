#pragma once

// The drive amp's soft clipper and the oversampler's paired allpass chains,
// four float lanes at a time, written once over one instruction set's
// operations: the Isa parameter, a traits struct that each VectorLoops*.h
// file defines for its own instruction set (VectorLoops.h picks one).
//
// What a traits struct provides: Vector, four floats that take + - * / lane
// by lane (as SSE2's and NEON's do in GCC and clang), Mask, a choice of
// lanes, and
//   lanes (a, b, c, d), mask (direct, delayed)   a Vector, and the Mask
//                                                [direct, direct, delayed, delayed]
//   set, load, store                             load and store unaligned
//   greaterEqual (a, b), select (m, a, b)        the lanes where a >= b; a there, b elsewhere
//   repeatPair (left, right)                     [left, right, left, right]
//   storePairs (y, left, right)                  [le, re, lo, ro] to left {le, lo}, right {re, ro}
//   loadPairs (left, right)                      left {le, lo}, right {re, ro} to [le, re, lo, ro]
//   storeFirstTwo (v, left, right)               the first lane to left, the second to right
//   upperToLower (delay, y)                      y's last two lanes, then delay's last two

#include <algorithm>
#include <array>
#include <cstddef>

namespace sorvane::simd
{
    constexpr int maximumAllpassStages = 8;

    // One stage's allpass states, per channel.
    using AllpassStates = std::array<std::array<float, maximumAllpassStages>, 2>;

    // The cubic soft clipper (DriveAmp::shapeOutput) over the first multiple
    // of four samples; returns how many it took.
    template <typename Isa>
    int softClipLanes (float* samples, int numSamples, float railVoltage) noexcept
    {
        const auto rail = Isa::set (railVoltage);
        int i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto u = Isa::load (samples + i) / rail;
            const auto cubic = (((u * u) * u) / Isa::set (-3.0f) + u) * Isa::set (81.0f);
            const auto upper = Isa::select (Isa::greaterEqual (u, Isa::set (1.0f)), rail, cubic);
            Isa::store (samples + i, Isa::select (Isa::greaterEqual (Isa::set (-1.0f), u), Isa::set (-railVoltage), upper));
        }

        return i;
    }

    //==========================================================================
    // Both channels at once with the direct and the delayed path side by side:
    // four independent allpass chains in the four lanes of one register,
    // [left direct, right direct, left delayed, right delayed]. Where the
    // delayed path has one section fewer, its lanes pass that section by.
    template <typename Isa>
    struct LanePath
    {
        using Vector = typename Isa::Vector;

        LanePath (const float* coefficients, int directStages, int numStages, const AllpassStates& state)
            : sections (std::max (directStages, numStages - directStages))
        {
            const auto delayedStages = numStages - directStages;

            for (int n = 0; n < sections; ++n)
            {
                const auto direct = n < directStages ? coefficients[n] : 0.0f;
                const auto delayed = n < delayedStages ? coefficients[directStages + n] : 0.0f;
                gains[(size_t) n] = Isa::lanes (direct, direct, delayed, delayed);
                used[(size_t) n] = Isa::mask (n < directStages, n < delayedStages);

                // The lanes' states, gathered from the per-channel arrays.
                states[(size_t) n] = Isa::lanes (state[0][(size_t) n], state[1][(size_t) n],
                                                 state[0][(size_t) (directStages + n)], state[1][(size_t) (directStages + n)]);
            }
        }

        // The lanes' states, scattered back where they came from.
        void store (AllpassStates& state, int directStages, int numStages) const
        {
            for (int n = 0; n < sections; ++n)
            {
                float values[4];
                Isa::store (values, states[(size_t) n]);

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
        inline Vector run (Vector x) noexcept
        {
            for (int n = 0; n < Sections; ++n)
            {
                const auto a = gains[(size_t) n];
                const auto output = a * x + states[(size_t) n];
                const auto newState = x - a * output;

                if (n < Full)
                {
                    states[(size_t) n] = newState;
                    x = output;
                }
                else
                {
                    const auto keep = used[(size_t) n];
                    states[(size_t) n] = Isa::select (keep, newState, states[(size_t) n]);
                    x = Isa::select (keep, output, x);
                }
            }

            return x;
        }

        int sections;
        Vector gains[maximumAllpassStages], states[maximumAllpassStages];
        typename Isa::Mask used[maximumAllpassStages];
    };

    // One 2x stage up for a stereo pair: each input sample becomes an even
    // (direct path) and an odd (delayed path) output sample.
    template <typename Isa, int Sections, int Full>
    void allpassLanesUp (const float* coefficients, int directStages, int numStages, AllpassStates& state,
                         const float* const* input, float* const* output, size_t numSamples) noexcept
    {
        LanePath<Isa> lanes (coefficients, directStages, numStages, state);
        const auto* left = input[0];
        const auto* right = input[1];
        auto* leftOut = output[0];
        auto* rightOut = output[1];

        for (size_t i = 0; i < numSamples; ++i)
            Isa::storePairs (lanes.template run<Sections, Full> (Isa::repeatPair (left + i, right + i)),
                             leftOut + (i << 1), rightOut + (i << 1));

        lanes.store (state, directStages, numStages);
    }

    // One 2x stage down for a stereo pair: the mean of the direct path on the
    // even samples and the delayed path, one sample late, on the odd ones.
    template <typename Isa, int Sections, int Full>
    void allpassLanesDown (const float* coefficients, int directStages, int numStages, AllpassStates& state,
                           std::array<float, 2>& delays, const float* const* input, float* const* output, size_t numSamples) noexcept
    {
        LanePath<Isa> lanes (coefficients, directStages, numStages, state);
        const auto* left = input[0];
        const auto* right = input[1];
        auto* leftOut = output[0];
        auto* rightOut = output[1];

        // The delayed path's last outputs in the first two lanes; what the
        // other two hold never reaches the output.
        auto delay = Isa::lanes (delays[0], delays[1], 0.0f, 0.0f);
        const auto half = Isa::set (0.5f);

        for (size_t i = 0; i < numSamples; ++i)
        {
            const auto y = lanes.template run<Sections, Full> (Isa::loadPairs (left + (i << 1), right + (i << 1)));
            Isa::storeFirstTwo ((delay + y) * half, leftOut + i, rightOut + i);
            delay = Isa::upperToLower (delay, y);
        }

        Isa::storeFirstTwo (delay, &delays[0], &delays[1]);
        lanes.store (state, directStages, numStages);
    }
}
