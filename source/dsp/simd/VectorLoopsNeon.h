/*
 * Wraps NEON intrinsics in the static four-lane operations that LaneLoops.h calls through
 * NativeLanes. Each operation is one or a few intrinsics with no state. The pair operations treat
 * a vector as two left/right pairs, left in lanes 0 and 2 and right in lanes 1 and 3, and
 * loadPairs is the inverse of storePairs.
 */
#pragma once

// AArch64 NEON (every 64-bit ARM processor): the four-lane operations that
// the soft clipper and the allpass lanes of LaneLoops.h run on, giving what
// the SSE2 ones give, bit for bit.

#include <arm_neon.h>

namespace sorvane::simd
{
    struct NeonLanes
    {
        using Vector = float32x4_t;
        using Mask = uint32x4_t;

        static Vector lanes (float a, float b, float c, float d) noexcept
        {
            // Staging the values in an array and loading it puts a in lane 0 through d in lane 3,
            // the order _mm_setr_ps gives on SSE2.
            const float values[] { a, b, c, d };
            return vld1q_f32 (values);
        }

        static Mask mask (bool direct, bool delayed) noexcept
        {
            // Each lane is all bits set or all clear, as vbslq_f32 in select needs; lanes 0 and 1
            // follow direct, lanes 2 and 3 follow delayed.
            const auto d = direct ? ~0u : 0u, l = delayed ? ~0u : 0u;
            const uint32_t flags[] { d, d, l, l };
            return vld1q_u32 (flags);
        }

        static Vector set (float v) noexcept                          { return vdupq_n_f32 (v); }
        static Vector load (const float* p) noexcept                  { return vld1q_f32 (p); }
        static void store (float* p, Vector v) noexcept               { vst1q_f32 (p, v); }
        static Mask greaterEqual (Vector a, Vector b) noexcept        { return vcgeq_f32 (a, b); }
        static Vector select (Mask m, Vector a, Vector b) noexcept    { return vbslq_f32 (m, a, b); }

        static Vector repeatPair (const float* left, const float* right) noexcept
        {
            // vld1_dup_f32 gives {left, left}, replacing lane 1 gives {left, right}, and vcombine
            // repeats that to {left, right, left, right}.
            const auto pair = vld1_lane_f32 (right, vld1_dup_f32 (left), 1);
            return vcombine_f32 (pair, pair);
        }

        static void storePairs (Vector y, float* left, float* right) noexcept
        {
            const auto even = vget_low_f32 (y), odd = vget_high_f32 (y);
            // For y = {y0, y1, y2, y3}, zip1 gives {y0, y2} to left and zip2 gives {y1, y3} to
            // right.
            vst1_f32 (left, vzip1_f32 (even, odd));
            vst1_f32 (right, vzip2_f32 (even, odd));
        }

        static Vector loadPairs (const float* left, const float* right) noexcept
        {
            const auto leftPair = vld1_f32 (left), rightPair = vld1_f32 (right);
            return vcombine_f32 (vzip1_f32 (leftPair, rightPair), vzip2_f32 (leftPair, rightPair));
        }

        static void storeFirstTwo (Vector v, float* left, float* right) noexcept
        {
            vst1q_lane_f32 (left, v, 0);
            vst1q_lane_f32 (right, v, 1);
        }

        // The result is {y2, y3, delay2, delay3}.
        static Vector upperToLower (Vector delay, Vector y) noexcept    { return vcombine_f32 (vget_high_f32 (y), vget_high_f32 (delay)); }
    };
}
