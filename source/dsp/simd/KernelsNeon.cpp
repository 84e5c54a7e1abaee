// AArch64's Advanced SIMD (NEON): part of every 64-bit ARM processor, so built
// with the plug-in's own flags and used wherever it runs. It has what the AVX2
// kernels use, at half their width: double-precision lanes, a fused
// multiply-add, rounding to the nearest integer and division, each rounding as
// AVX2's does, so the double results match AVX2's bit for bit.

#include "dsp/simd/HarmonicPipeline.h"

#include <arm_neon.h>

namespace
{
    // Four floats, and two doubles at a time in the double-precision maths.
    struct Neon
    {
        using Float = float32x4_t;
        using Double = float64x2_t;
        using Bits = int64x2_t;
        // Floats per register; the double maths takes them two at a time through lower and upper.
        static constexpr int width = 4;

        static Float set (float v) noexcept                       { return vdupq_n_f32 (v); }
        static Float load (const float* p) noexcept               { return vld1q_f32 (p); }
        static void store (float* p, Float v) noexcept            { vst1q_f32 (p, v); }
        static Float mul (Float a, Float b) noexcept              { return vmulq_f32 (a, b); }
        // IEEE division, correctly rounded, rather than a reciprocal estimate.
        static Float div (Float a, Float b) noexcept              { return vdivq_f32 (a, b); }
        static Float sub (Float a, Float b) noexcept              { return vsubq_f32 (a, b); }
        static Float abs (Float x) noexcept                       { return vabsq_f32 (x); }

        static Float signOf (Float x) noexcept
        {
            return vreinterpretq_f32_u32 (vandq_u32 (vreinterpretq_u32_f32 (x), vdupq_n_u32 (0x80000000u)));
        }

        static Float orBits (Float a, Float b) noexcept
        {
            return vreinterpretq_f32_u32 (vorrq_u32 (vreinterpretq_u32_f32 (a), vreinterpretq_u32_f32 (b)));
        }

        // All-ones lanes where a >= b; a NaN on either side gives a zero lane.
        static uint32x4_t greaterEqual (Float a, Float b) noexcept        { return vcgeq_f32 (a, b); }
        // Bitwise select: bits of a where the mask is set, of b elsewhere; with whole-lane masks
        // that is a choice per lane.
        static Float select (uint32x4_t m, Float a, Float b) noexcept     { return vbslq_f32 (m, a, b); }

        static Double lower (Float x) noexcept                    { return vcvt_f64_f32 (vget_low_f32 (x)); }
        // vcvt_high widens lanes 2 and 3, as lower widens lanes 0 and 1.
        static Double upper (Float x) noexcept                    { return vcvt_high_f64_f32 (x); }
        // Narrows low into lanes 0 and 1, then high into lanes 2 and 3, each rounded once to
        // float.
        static Float join (Double low, Double high) noexcept      { return vcvt_high_f32_f64 (vcvt_f32_f64 (low), high); }

        static Double set (double v) noexcept                     { return vdupq_n_f64 (v); }
        static Double add (Double a, Double b) noexcept           { return vaddq_f64 (a, b); }
        static Double sub (Double a, Double b) noexcept           { return vsubq_f64 (a, b); }
        static Double mul (Double a, Double b) noexcept           { return vmulq_f64 (a, b); }
        // Hardware division, correctly rounded, so no Newton steps are needed.
        static Double divide (Double a, Double b) noexcept        { return vdivq_f64 (a, b); }
        static Double min (Double a, Double b) noexcept           { return vminq_f64 (a, b); }
        static Double max (Double a, Double b) noexcept           { return vmaxq_f64 (a, b); }
        static Double abs (Double x) noexcept                     { return vabsq_f64 (x); }
        // vfmaq_f64 takes the addend first: c + a * b with one rounding, reordered to match fma
        // (a, b, c).
        static Double fma (Double a, Double b, Double c) noexcept { return vfmaq_f64 (c, a, b); }
        // c - a * b, also with a single rounding.
        static Double fnma (Double a, Double b, Double c) noexcept { return vfmsq_f64 (c, a, b); }
        // Nearest with ties to even whatever the rounding mode: 2.5 gives 2.0 and -0.4 gives -0.0.
        static Double roundToInteger (Double x) noexcept          { return vrndnq_f64 (x); }
        // All-ones 64-bit lanes where a < b; false wherever a NaN is involved.
        static uint64x2_t less (Double a, Double b) noexcept      { return vcltq_f64 (a, b); }
        static Double select (uint64x2_t m, Double a, Double b) noexcept { return vbslq_f64 (m, a, b); }

        static Double withSignOf (Double y, Double x) noexcept
        {
            // ORs in x's sign bit only, so y's sign bit must be clear, as after abs, for the
            // result to carry x's sign.
            const auto sign = vandq_u64 (vreinterpretq_u64_f64 (x), vdupq_n_u64 (0x8000000000000000ull));
            return vreinterpretq_f64_u64 (vorrq_u64 (vreinterpretq_u64_f64 (y), sign));
        }

        static Bits bits (Double x) noexcept                      { return vreinterpretq_s64_f64 (x); }
        static Double fromBits (Bits b) noexcept                  { return vreinterpretq_f64_s64 (b); }
        // An index from 0 to 15 into powerOfTwo's table.
        static Bits lowFourBits (Bits b) noexcept                 { return vandq_s64 (b, vdupq_n_s64 (15)); }
        static Bits add64 (Bits a, Bits b) noexcept               { return vaddq_s64 (a, b); }
        static Bits sub64 (Bits a, Bits b) noexcept               { return vsubq_s64 (a, b); }
        // Shift within each 64-bit lane; bits moved past bit 63 are dropped.
        static Bits shiftLeft48 (Bits b) noexcept                 { return vshlq_n_s64 (b, 48); }

        static Bits powerOfTwo (Bits j) noexcept
        {
            // There is no lane-indexed load, so each lane's index is read out to a scalar and one
            // double is fetched from the table for it. Both indices must therefore lie inside the
            // table, as lowFourBits ensures.
            const auto low = vld1_f64 (powersOfTwo + vgetq_lane_s64 (j, 0));
            const auto high = vld1_f64 (powersOfTwo + vgetq_lane_s64 (j, 1));
            // Lane 0 from low and lane 1 from high, reinterpreted as integers without conversion.
            return vreinterpretq_s64_f64 (vcombine_f64 (low, high));
        }
    };

    using Kernels = WideKernels<Neon>;
}

namespace sorvane
{
    // kernelsFor returns this set for the neon path on AArch64 builds.
    const HarmonicKernelSet neonKernels = Kernels::kernelSet();
}
