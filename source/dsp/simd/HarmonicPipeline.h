#pragma once

// The harmonic generator's loops, written once over one instruction set's
// operations: the Isa parameter, a traits struct that each Kernels*.cpp file
// defines for its own instruction set. Only those files include this, and
// everything here has internal linkage, so no copy built for one set can
// stand in for another's. SSE2, AVX2 and AVX-512 on x86-64 and NEON on
// AArch64 each have one; another instruction set is one more such file, with
// its kernel set declared in HarmonicKernels.h and chosen in MathsPath.cpp.
//
// What a traits struct provides (Float holds `width` floats, Double half as
// many doubles, Bits a Double's bit pattern):
//   set load store mul div sub             on Float
//   abs signOf orBits greaterEqual select  on Float, for the tanh saturation
//   lower upper join                       a Float's halves as Doubles, and back
//   set add sub mul divide min max abs     on Double
//   fma (a b + c), fnma (c - a b)          fused where the set has it
//   roundToInteger                         to the nearest, ties to even
//   less select withSignOf                 on Double
//   bits fromBits lowFourBits add64 sub64 shiftLeft48, and powerOfTwo (j),
//                                          the table entry 2^(j/16), on Bits

#include "dsp/FilterStep.h"
#include "dsp/simd/HarmonicKernels.h"

namespace
{
    // Beyond 9.01, 1 - tanh(x) = 2e^-2x is less than half an ulp below 1, so
    // tanh rounds to exactly +-1 in single precision: no need to evaluate it.
    constexpr float tanhSaturation = 9.1f;

    // exp (t) = 2^m 2^(j/16) e^r with t = (16m + j) ln2/16 + r, |r| <= ln2/32:
    // 2^(j/16) from a table, e^r by its Taylor series to r^6 (relative error
    // below 5e-16), ln2/16 split so that k times its high part is exact.
    // Arguments are kept within +-700.
    constexpr double expLimit = 700.0;
    constexpr double sixteenOverLn2 = 0x1.71547652b82fep+4;
    constexpr double ln2Over16High = 0x1.62e42f0000000p-5;
    constexpr double ln2Over16Low = 0x1.df473de6af279p-30;
    constexpr double inverseFactorials[] { 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0 };

    // 2^(j/16), j = 0..15, correctly rounded.
    alignas (64) constexpr double powersOfTwo[] {
        0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
        0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
        0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
        0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0
    };

    // 2^52 + 2^51: added to an integer-valued double, leaves it in the low
    // mantissa bits.
    constexpr double integerShift = 6755399441055744.0;

    // tanh (x) = (1 - e^-2x) / (1 + e^-2x), or below 1/8, where the
    // difference on top loses too many of e's bits for the quotient to round
    // right every time, its Taylor series to x^15 (the first term left out
    // is below 2^-58 of the result there).
    constexpr double tanhSeriesLimit = 0.125;
    constexpr double tanhSeries[] { -929569.0 / 638512875.0, 21844.0 / 6081075.0, -1382.0 / 155925.0, 62.0 / 2835.0,
                                    -17.0 / 315.0, 2.0 / 15.0, -1.0 / 3.0, 1.0 };

    template <typename Isa>
    struct WideKernels
    {
        using Float = typename Isa::Float;
        using Double = typename Isa::Double;
        static constexpr int width = Isa::width;

        static Double exp (Double t) noexcept
        {
            t = Isa::min (Isa::set (expLimit), Isa::max (Isa::set (-expLimit), t));

            const auto k = Isa::roundToInteger (Isa::mul (t, Isa::set (sixteenOverLn2)));
            auto r = Isa::fnma (k, Isa::set (ln2Over16High), t);
            r = Isa::fnma (k, Isa::set (ln2Over16Low), r);

            auto p = Isa::set (inverseFactorials[0]);
            for (int n = 1; n < 7; ++n)
                p = Isa::fma (p, r, Isa::set (inverseFactorials[n]));

            // 2^m goes straight into the exponent of the table entry:
            // (k - j) << 48 is m << 52.
            const auto integer = Isa::bits (Isa::add (k, Isa::set (integerShift)));
            const auto j = Isa::lowFourBits (integer);
            const auto scale = Isa::add64 (Isa::powerOfTwo (j), Isa::shiftLeft48 (Isa::sub64 (integer, j)));
            return Isa::mul (p, Isa::fromBits (scale));
        }

        static Double tanh (Double x) noexcept
        {
            const auto magnitude = Isa::abs (x);

            const auto e = exp (Isa::mul (magnitude, Isa::set (-2.0)));
            const auto quotient = Isa::divide (Isa::sub (Isa::set (1.0), e), Isa::add (Isa::set (1.0), e));

            const auto x2 = Isa::mul (magnitude, magnitude);
            auto series = Isa::set (tanhSeries[0]);
            for (unsigned n = 1; n < sizeof (tanhSeries) / sizeof (tanhSeries[0]); ++n)
                series = Isa::fma (series, x2, Isa::set (tanhSeries[n]));
            series = Isa::mul (series, magnitude);

            const auto y = Isa::select (Isa::less (magnitude, Isa::set (tanhSeriesLimit)), series, quotient);
            return Isa::withSignOf (y, x);
        }

        // Lanes where tanh rounds to +-1 take that value instead of y.
        static Float saturate (Float x, Float y) noexcept
        {
            const auto saturated = Isa::greaterEqual (Isa::abs (x), Isa::set (tanhSaturation));
            const auto unity = Isa::orBits (Isa::set (1.0f), Isa::signOf (x));
            return Isa::select (saturated, unity, y);
        }

        // Evaluated in double, rounded once to float.
        static Float roundedExp (Float x) noexcept    { return Isa::join (exp (Isa::lower (x)), exp (Isa::upper (x))); }
        static Float roundedTanh (Float x) noexcept   { return saturate (x, Isa::join (tanh (Isa::lower (x)), tanh (Isa::upper (x)))); }

        static void expLoop (const float* in, float* out, int numSamples) noexcept
        {
            for (int i = 0; i < numSamples; i += width)
                Isa::store (out + i, roundedExp (Isa::load (in + i)));
        }

        static void tanhLoop (const float* in, float* out, int numSamples) noexcept
        {
            for (int i = 0; i < numSamples; i += width)
                Isa::store (out + i, roundedTanh (Isa::load (in + i)));
        }

        // The fused pass spreads a block's envelope steps over its pieces of
        // maths, four per channel, so a pair needs at least eight lanes;
        // narrower sets run the three steps one after the other.
        static constexpr sorvane::HarmonicKernelSet kernelSet() noexcept
        {
            if constexpr (width >= 8)
                return { width, detector, limiter, harmonics, expLoop, tanhLoop };
            else
                return { width, detector, limiter, nullptr, expLoop, tanhLoop };
        }

        static Float detectorArgument (const float* signal, float inputScale, float vt) noexcept
        {
            return Isa::div (Isa::mul (Isa::load (signal), Isa::set (inputScale)), Isa::set (vt));
        }

        static Float detectorOutput (Float e, float scale) noexcept
        {
            return Isa::mul (Isa::sub (e, Isa::set (1.0f)), Isa::set (scale));
        }

        static Float limiterArgument (const float* signal, float limiterInput) noexcept
        {
            return Isa::div (Isa::load (signal), Isa::set (limiterInput));
        }

        static void detector (const float* signal, float* side, int numSamples, float inputScale, float vt, float scale) noexcept
        {
            for (int i = 0; i < numSamples; i += width)
                Isa::store (side + i, detectorOutput (roundedExp (detectorArgument (signal + i, inputScale, vt)), scale));
        }

        static void limiter (float* signal, const float* side, int numSamples, float limiterInput, float gain) noexcept
        {
            for (int i = 0; i < numSamples; i += width)
            {
                const auto envelope = Isa::mul (Isa::load (side + i), Isa::set (gain));
                Isa::store (signal + i, Isa::mul (roundedTanh (limiterArgument (signal + i, limiterInput)), envelope));
            }
        }

        static void harmonics (float* const* signals, float* const* sides, int numChannels, int numSamples,
                               sorvane::HarmonicChannel* channels) noexcept
        {
            if (numChannels == 2)
                harmonicsOf<2> (signals, sides, numSamples, channels);
            else
                harmonicsOf<1> (signals, sides, numSamples, channels);
        }

        template <int Channels>
        static void harmonicsOf (float* const* signals, float* const* sides, int numSamples,
                                 sorvane::HarmonicChannel* channels) noexcept
        {
            if (numSamples <= 0)
                return;

            // The envelopes' recurrences are one long chain of steps, each
            // waiting on the one before. Placed a few at a time between the
            // pieces of independent maths of each block (for each channel,
            // the detector a block ahead and the limiter's tanh, each in two
            // halves), few of them wait at any time and the processor does
            // the maths in their shadow.
            constexpr int piecesPerBlock = 4 * Channels;
            constexpr int stepsPerPiece = width / piecesPerBlock;
            static_assert (stepsPerPiece * piecesPerBlock == width, "every piece takes the same share of the steps");

            // Pointers, settings and envelope states in locals, which no store
            // to the samples can touch, so that they stay in registers.
            constexpr auto count = (unsigned) Channels;
            float* signal[count];
            float* side[count];
            sorvane::HarmonicChannel settings[count];
            sorvane::FirstOrderSection<Isa> envelopes[count];

            for (unsigned c = 0; c < count; ++c)
            {
                signal[c] = signals[c];
                side[c] = sides[c];
                settings[c] = channels[c];
                envelopes[c] = { settings[c].b0, settings[c].b1, settings[c].a1, settings[c].envelope };
            }

            const auto steps = [&] (int k)
            {
                for (const auto end = k + stepsPerPiece; k < end; ++k)
                {
                    if constexpr (Channels == 2)
                        sorvane::stepPair (envelopes[0], side[0][k], envelopes[1], side[1][k]);
                    else
                        side[0][k] = envelopes[0] (side[0][k]);
                }
            };

            const auto detectorArgumentOf = [&] (unsigned c, int at)
            {
                return detectorArgument (signal[c] + at, settings[c].inputScale, settings[c].vt);
            };

            for (unsigned c = 0; c < count; ++c)
                Isa::store (side[c], detectorOutput (roundedExp (detectorArgumentOf (c, 0)), settings[c].scale));

            for (int i = 0; i < numSamples; i += width)
            {
                // Each of the block's pieces of maths takes its share of the steps.
                int piece = 0;
                const auto stepsOfNextPiece = [&] { steps (i + stepsPerPiece * piece++); };
                const auto next = i + width;

                if (next < numSamples)
                {
                    for (unsigned c = 0; c < count; ++c)
                    {
                        const auto a = detectorArgumentOf (c, next);
                        const auto e0 = exp (Isa::lower (a));    stepsOfNextPiece();
                        const auto e1 = exp (Isa::upper (a));    stepsOfNextPiece();
                        Isa::store (side[c] + next, detectorOutput (Isa::join (e0, e1), settings[c].scale));
                    }
                }
                else
                {
                    while (piece < 2 * Channels)
                        stepsOfNextPiece();
                }

                for (unsigned c = 0; c < count; ++c)
                {
                    const auto x = limiterArgument (signal[c] + i, settings[c].limiterInput);
                    const auto t0 = tanh (Isa::lower (x));    stepsOfNextPiece();
                    const auto t1 = tanh (Isa::upper (x));    stepsOfNextPiece();
                    Isa::store (signal[c] + i, saturate (x, Isa::join (t0, t1)));
                }
            }

            for (unsigned c = 0; c < count; ++c)
                channels[c].envelope = envelopes[c].s1;

            for (int i = 0; i < numSamples; i += width)
                for (unsigned c = 0; c < count; ++c)
                    Isa::store (signal[c] + i, Isa::mul (Isa::load (signal[c] + i), Isa::mul (Isa::load (side[c] + i), Isa::set (settings[c].gain))));
        }
    };
}
