/*
 * Supplies the same static four-lane operations as NeonLanes, built on SSE2 intrinsics, with the
 * same lane order in every pair operation: left in lanes 0 and 2, right in lanes 1 and 3. load and
 * store are unaligned, so the caller's buffers need no 16-byte alignment.
 */
#pragma once

// SSE2 (every x86-64 processor): the four-lane operations that the soft
// clipper and the allpass lanes of LaneLoops.h run on.

#include <emmintrin.h>

namespace sorvane::simd
{
    struct Sse2Lanes
    {
        using Vector = __m128;
        using Mask = __m128;

        static Vector lanes (float a, float b, float c, float d) noexcept    { return _mm_setr_ps (a, b, c, d); }

        static Mask mask (bool direct, bool delayed) noexcept
        {
            // An int of -1 sets all 32 bits of its lane, so the cast vector is a bit mask that
            // select's and/andnot can use.
            const auto d = direct ? -1 : 0, l = delayed ? -1 : 0;
            return _mm_castsi128_ps (_mm_setr_epi32 (d, d, l, l));
        }

        static Vector set (float v) noexcept                          { return _mm_set1_ps (v); }
        static Vector load (const float* p) noexcept                  { return _mm_loadu_ps (p); }
        static void store (float* p, Vector v) noexcept               { _mm_storeu_ps (p, v); }
        static Mask greaterEqual (Vector a, Vector b) noexcept        { return _mm_cmpge_ps (a, b); }
        // SSE2 has no blend instruction: bits set in the mask keep a, clear bits keep b.
        static Vector select (Mask m, Vector a, Vector b) noexcept    { return _mm_or_ps (_mm_and_ps (m, a), _mm_andnot_ps (m, b)); }

        static Vector repeatPair (const float* left, const float* right) noexcept
        {
            // unpacklo gives {left, right, 0, 0}; movelh copies that low pair into the high half.
            const auto pair = _mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right));
            return _mm_movelh_ps (pair, pair);
        }

        static void storePairs (Vector y, float* left, float* right) noexcept
        {
            // Reorders {y0, y1, y2, y3} to {y0, y2, y1, y3}, so the low half goes to left and the
            // high half to right.
            const auto interleaved = _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 1, 2, 0));
            _mm_storel_pi (reinterpret_cast<__m64*> (left), interleaved);
            _mm_storeh_pi (reinterpret_cast<__m64*> (right), interleaved);
        }

        static Vector loadPairs (const float* left, const float* right) noexcept
        {
            const auto leftPair = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (left));
            const auto rightPair = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (right));
            // Each pair is loaded into the low half of a zeroed vector, then interleaved to {L0,
            // R0, L1, R1}.
            return _mm_unpacklo_ps (leftPair, rightPair);
        }

        static void storeFirstTwo (Vector v, float* left, float* right) noexcept
        {
            _mm_store_ss (left, v);
            // Lane 1 is broadcast into lane 0 because _mm_store_ss writes only lane 0.
            _mm_store_ss (right, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        // movehl takes y's upper pair, then delay's: {y2, y3, delay2, delay3}.
        static Vector upperToLower (Vector delay, Vector y) noexcept    { return _mm_movehl_ps (delay, y); }
    };
}
