#include "dsp/Sorvane.h"
#include "FilterDesign.h"

#include <gtest/gtest.h>

using namespace filter_design;

namespace
{
    ::testing::AssertionResult relativelyNear (double actual, double expected, double tolerance)
    {
        const auto error = std::abs (actual - expected) / std::max (std::abs (expected), 1e-30);
        if (error <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << actual << " vs " << expected << ": relative error " << error;
    }

    template <typename Stage>
    Stage preparedAt (float v, float fs)
    {
        Stage stage;
        stage.setTarget (v);
        stage.prepare (fs);
        return stage;
    }
}

//==============================================================================
TEST (ControlRamp, LandsExactlyOnTheTargetAfterItsSteps)
{
    ControlRamp ramp;
    ramp.reset (100);
    ramp.setCurrentAndTargetValue (0.6f);
    ramp.setTargetValue (0.1f);

    const auto step = (0.1f - 0.6f) / 100.0f;
    auto expected = 0.6f;

    for (int i = 1; i < 100; ++i)
    {
        expected += step;
        ASSERT_EQ (ramp.getNextValue(), expected) << "step " << i;
        ASSERT_TRUE (ramp.isSmoothing());
    }

    EXPECT_EQ (ramp.getNextValue(), 0.1f);
    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getNextValue(), 0.1f);
}

TEST (ControlRamp, ApproximatelyEqualTargetsDoNotRestartARunningRamp)
{
    ControlRamp ramp;
    ramp.reset (10);
    ramp.setTargetValue (1.0f);
    ramp.getNextValue();
    ramp.getNextValue();
    const auto current = ramp.getCurrentValue();

    ramp.setTargetValue (std::nextafter (1.0f, 2.0f));   // one ulp away
    EXPECT_EQ (ramp.getTargetValue(), 1.0f);
    EXPECT_EQ (ramp.getNextValue(), current + 0.1f);

    // A real change restarts from where it stands, with all its steps.
    ramp.setTargetValue (0.0f);
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE ((ramp.getNextValue(), ramp.isSmoothing()));
    EXPECT_EQ (ramp.getNextValue(), 0.0f);
}

TEST (ControlRamp, ToleranceRules)
{
    EXPECT_TRUE (ControlRamp::isApproximatelyEqual (0.0f, FLT_MIN));
    EXPECT_FALSE (ControlRamp::isApproximatelyEqual (0.0f, 2.5f * FLT_MIN));
    EXPECT_TRUE (ControlRamp::isApproximatelyEqual (100.0f, std::nextafter (100.0f, 200.0f)));
    EXPECT_FALSE (ControlRamp::isApproximatelyEqual (100.0f, 100.0f + 200.0f * FLT_EPSILON));
    EXPECT_FALSE (ControlRamp::isApproximatelyEqual (1.0f, 1.0f + 3.0f * FLT_EPSILON));
    EXPECT_FALSE (ControlRamp::isApproximatelyEqual (std::numeric_limits<float>::infinity(), FLT_MAX));
    EXPECT_TRUE (ControlRamp::isApproximatelyEqual (std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()));
    EXPECT_FALSE (ControlRamp::isApproximatelyEqual (std::nanf (""), std::nanf ("")));
}

//==============================================================================
TEST (Filter, UnpreparedPassesThrough)
{
    Filter filter;
    float samples[] { 0.5f, -1.0f, 3.0f };
    filter.process (samples, 3);
    EXPECT_EQ (samples[0], 0.5f);
    EXPECT_EQ (samples[2], 3.0f);
}

// Corner and Q of the tone network, computed in double from the components.
struct ToneNetwork
{
    double fc, q;

    explicit ToneNetwork (double v)
    {
        const auto pot = 100.0 * std::pow (500.0, v);
        const auto w = 1.0 / ((10000.0 + pot) * 4.7e-9);
        const auto s1 = std::sqrt (1.0 + std::pow (2400.0 * w * 5.6e-11, 2.0));
        const auto s2 = std::sqrt (1.0 + std::pow (w * 1000.0 * 4.7e-6, 2.0));
        fc = w / (2.0 * pi);
        q = 1.0 / (3.0 - s2 / (2400.0 / s1 + s2));
    }
};

TEST (Filter, CornerAndQFollowTheTonePotentiometer)
{
    struct Case { double v, fc, q; };

    // The network's corner and Q worked out by hand at three pot settings:
    // they hold the model above to the circuit.
    for (const auto& c : { Case { 0.0, 3352.7, 0.3378 }, Case { 0.8, 1386.3, 0.3352 }, Case { 1.0, 564.4, 0.3341 } })
    {
        const ToneNetwork network (c.v);
        EXPECT_NEAR (network.fc, c.fc, 0.05);
        EXPECT_NEAR (network.q, c.q, 0.00005);

        // The stage is the analog high-pass s^2 / (s^2 + s w/Q + w^2) at that
        // corner and Q, through the bilinear transform pre-warped at the corner
        // (the stage's rational approximation of tan is exact to float there).
        constexpr double fs = 176400.0;
        const auto filter = preparedAt<Filter> ((float) c.v, (float) fs);
        const auto w = 2.0 * pi * network.fc;
        const auto design = bilinear (0.0, 0.0, 1.0, w * w, w / network.q, 1.0, prewarped (network.fc, fs));
        SCOPED_TRACE (c.v);
        EXPECT_TRUE (withinUlps (filter.b0, design.b0, floatDesignUlps));
        EXPECT_TRUE (withinUlps (filter.b1, design.b1, floatDesignUlps));
        EXPECT_EQ (filter.b2, filter.b0);
        EXPECT_EQ (filter.b1, -2.0f * filter.b0);
        EXPECT_TRUE (withinUlps (filter.a1, design.a1, floatDesignUlps));
        EXPECT_TRUE (withinUlps (filter.a2, design.a2, floatDesignUlps));

        // A second-order high-pass has gain Q at its corner.
        EXPECT_TRUE (relativelyNear (digitalGain (filter.b0, filter.b1, filter.b2, filter.a1, filter.a2, network.fc, fs), network.q, 1e-4));
    }
}

TEST (Filter, NonFiniteCornerAndQFallBackToSafeValues)
{
    // c1 = 0 makes the corner infinite and the damping ratio NaN: the design
    // falls back to 50 Hz below Nyquist with Q = 0.01 and stays usable.
    Filter broken;
    broken.c1 = 0.0f;
    broken.prepare (96000.0f);

    for (auto c : { broken.b0, broken.b1, broken.b2, broken.a1, broken.a2 })
        EXPECT_TRUE (std::isfinite (c));

    // The design's bilinear transform pre-warped at that corner, with the
    // true tangent: the stage's own approximation is within a few parts in a
    // million of it there.
    const auto k = 1.0 / std::tan (pi * (48000.0 - 50.0) / 96000.0), q = 0.01;
    const auto n = k * k + k / q + 1.0;
    EXPECT_TRUE (relativelyNear (broken.b0, k * k / n, 1e-3));
    EXPECT_TRUE (relativelyNear (broken.a2, (k * k - k / q + 1.0) / n, 1e-3));

    std::vector<float> noise (4096);
    juce::Random random (3);
    for (auto& x : noise)
        x = random.nextFloat() - 0.5f;
    broken.process (noise.data(), (int) noise.size());
    for (auto x : noise)
        ASSERT_TRUE (std::isfinite (x));
}

TEST (Filter, SettingTheSameToneDoesNotStartARamp)
{
    auto filter = preparedAt<Filter> (0.8f, 176400.0f);
    filter.setTarget (0.8f * (1.0f + FLT_EPSILON * 0.5f));
    EXPECT_FALSE (filter.smoothedValue.isSmoothing());

    filter.setTarget (0.2f);
    EXPECT_TRUE (filter.smoothedValue.isSmoothing());
    float block[50] {};
    filter.process (block, 49);
    EXPECT_TRUE (filter.smoothedValue.isSmoothing());
    filter.process (block, 1);
    EXPECT_FALSE (filter.smoothedValue.isSmoothing());
    EXPECT_FLOAT_EQ (filter.toneResistance, 100.0f * std::pow (500.0f, 0.2f));
    for (auto x : block)
        EXPECT_EQ (x, 0.0f);
}

//==============================================================================
namespace
{
    // The drive amplifier: Rf || Cf in the feedback, Rd (150 ohms plus a
    // 50k log pot) in series with Cs to ground.
    // H(s) = (1 + g s + m s^2) / (1 + f s + m s^2).
    struct DriveNetwork
    {
        static constexpr double rf = 20000.0, cs = 4.7e-6, cf = 2e-11;
        double rd, m, f, g;

        explicit DriveNetwork (double rdOhms)
            : rd (rdOhms), m (rd * rf * cs * cf), f (cf * rf + rd * cs), g (cs * rf + f) {}

        static DriveNetwork atDrive (double v)    { return DriveNetwork (std::pow (50000.0, 1.0 - v) + 150.0); }

        double gain (double frequency) const
        {
            const Complex s (0.0, 2.0 * pi * frequency);
            return std::abs ((1.0 + g * s + m * s * s) / (1.0 + f * s + m * s * s));
        }
    };
}

TEST (DriveAmp, CoefficientsAreTheAmplifierThroughTheBilinearTransform)
{
    constexpr double fs = 176400.0;

    for (const double v : { 0.0, 0.6, 1.0 })
    {
        const auto network = DriveNetwork::atDrive (v);
        const auto amp = preparedAt<DriveAmp> ((float) v, (float) fs);
        const auto design = bilinear (1.0, network.g, network.m, 1.0, network.f, network.m, plain (fs));
        SCOPED_TRACE (v);

        EXPECT_TRUE (relativelyNear (amp.driveResistance, network.rd, 1e-6));
        EXPECT_TRUE (withinUlps (amp.b0, design.b0, floatDesignUlps));
        EXPECT_TRUE (withinUlps (amp.b1, design.b1, floatDesignUlps));
        EXPECT_TRUE (withinUlps (amp.b2, design.b2, floatDesignUlps));
        EXPECT_EQ (amp.a1, amp.b1);   // above and below, the same 1 and m s^2 make the middle term
        EXPECT_TRUE (withinUlps (amp.a2, design.a2, floatDesignUlps));
    }
}

TEST (DriveAmp, ResponseMatchesTheAnalogAmplifier)
{
    constexpr double fs = 176400.0;

    for (float v : { 0.0f, 0.6f, 1.0f })
    {
        const auto amp = preparedAt<DriveAmp> (v, (float) fs);
        SCOPED_TRACE (v);

        for (double f : { 100.0, 1000.0, 5000.0, 10000.0, 20000.0 })
            EXPECT_TRUE (relativelyNear (digitalGain (amp.b0, amp.b1, amp.b2, amp.a1, amp.a2, f, fs),
                                         DriveNetwork (amp.driveResistance).gain (warped (f, fs)), 2e-4)) << f << " Hz";
    }

    // Well below Cf's corner (400 kHz) the gain is the plain non-inverting
    // amplifier's, |1 + Rf / (Rd + 1 / (j w Cs))|: at full drive about 130 at
    // 1 kHz, rising to 1 + Rf/Rd, about 133, once Cs is a short.
    const auto full = preparedAt<DriveAmp> (1.0f, (float) fs);
    const auto nonInverting = [rd = (double) full.driveResistance] (double frequency)
    {
        const Complex shunt = rd + 1.0 / Complex (0.0, 2.0 * pi * frequency * DriveNetwork::cs);
        return std::abs (1.0 + DriveNetwork::rf / shunt);
    };

    for (double f : { 1000.0, 10000.0 })
        EXPECT_TRUE (relativelyNear (digitalGain (full.b0, full.b1, full.b2, full.a1, full.a2, f, fs), nonInverting (f), 1e-3)) << f << " Hz";
}

TEST (DriveAmp, ClipperSaturatesAtTheRailsWithGainOneAndAHalf)
{
    // An unprepared stage has an identity filter: the clipper alone.
    struct Case { float in, out; };
    for (const auto& c : { Case { 54.0f, 54.0f }, Case { -54.0f, -54.0f }, Case { 1000.0f, 54.0f }, Case { -1e30f, -54.0f },
                           Case { std::numeric_limits<float>::infinity(), 54.0f }, Case { 0.0f, 0.0f } })
        EXPECT_EQ (DriveAmp().processSample (c.in), c.out) << c.in;

    DriveAmp amp;

    EXPECT_NEAR (amp.processSample (0.01f), 0.015f, 1e-8f);
    EXPECT_NEAR (amp.processSample (27.0f), 81.0f * (0.5f - 0.125f / 3.0f), 1e-4f);
    EXPECT_TRUE (std::isnan (amp.processSample (std::nanf (""))));
}

TEST (DriveAmp, SmallDcSettlesToOneAndAHalfTimesItself)
{
    auto amp = preparedAt<DriveAmp> (1.0f, 176400.0f);
    std::vector<float> block (176400, 0.001f);
    amp.process (block.data(), (int) block.size());

    // Unity DC gain of the filter, up to the float rounding of its near-cancelling coefficients.
    EXPECT_NEAR (block.back(), 0.0015f, 0.0015f * 0.002f);
}

TEST (DriveAmp, ADriveChangeRampsOverOneHundredSamples)
{
    auto amp = preparedAt<DriveAmp> (0.6f, 176400.0f);
    amp.setTarget (1.0f);
    std::vector<float> block (100, 0.0f);
    amp.process (block.data(), 99);
    EXPECT_TRUE (amp.smoothedValue.isSmoothing());
    EXPECT_EQ (amp.a1, amp.b1);
    amp.process (block.data(), 1);
    EXPECT_FALSE (amp.smoothedValue.isSmoothing());
    EXPECT_EQ (amp.driveResistance, 151.0f);

    amp.process (block.data(), 0);   // no samples: nothing moves
    EXPECT_EQ (amp.smoothedValue.getCurrentValue(), 1.0f);
}

//==============================================================================
TEST (MixCircuit, UnpreparedIsSilentPreparedPassesRgOverRsPlusRg)
{
    MixCircuit unprepared;
    float x[] { 1.0f, -0.5f };
    unprepared.process (x, 2);
    EXPECT_EQ (x[0], 0.0f);
    EXPECT_EQ (x[1], 0.0f);

    // H(s) = s C / (1 + s (Rs + Rg) C), through the plain bilinear transform,
    // and a gain of Rg at full setting; in band, Rg / (Rs + Rg) in all.
    constexpr double fs = 44100.0, rs = 150000.0, c = 4.7e-6, rg = 10000.0;
    const auto mix = preparedAt<MixCircuit> (1.0f, (float) fs);
    const auto design = bilinear (0.0, c, 0.0, 1.0, (rs + rg) * c, 0.0, plain (fs));
    EXPECT_EQ (mix.gain, (float) rg);
    EXPECT_TRUE (withinUlps (mix.b0, design.b0, floatDesignUlps));
    EXPECT_EQ (mix.b1, -mix.b0);
    EXPECT_TRUE (withinUlps (mix.a1, design.a1, floatDesignUlps));
    EXPECT_TRUE (relativelyNear (digitalGain (mix.b0, mix.b1, 0, mix.a1, 0, 5000.0, fs) * mix.gain, rg / (rs + rg), 1e-4));
}

TEST (MixCircuit, ANewTargetRampsTheGainSampleBySample)
{
    auto mix = preparedAt<MixCircuit> (1.0f, 44100.0f);
    mix.setTarget (0.5f);
    float x[100];
    std::fill (std::begin (x), std::end (x), 0.0f);
    mix.process (x, 50);
    EXPECT_FLOAT_EQ (mix.gain, std::pow (10000.0f, mix.smoothedValue.getCurrentValue()));
    EXPECT_NEAR (mix.smoothedValue.getCurrentValue(), 0.75f, 1e-6f);
    mix.process (x, 50);
    EXPECT_EQ (mix.gain, 100.0f);
}

TEST (LimiterDriver, UnityDcGainWithA51MillisecondTimeConstant)
{
    // H(s) = 1 / (1 + s R C), through the plain bilinear transform at 8 x 44.1 kHz.
    constexpr double fs = 352800.0, tau = 510000.0 * 1e-7;
    LimiterDriver driver;
    driver.prepare ((float) fs);
    const auto design = bilinear (1.0, 0.0, 0.0, 1.0, tau, 0.0, plain (fs));
    EXPECT_TRUE (withinUlps (driver.b0, design.b0, floatDesignUlps));
    EXPECT_TRUE (withinUlps (driver.b1, design.b1, floatDesignUlps));
    EXPECT_TRUE (withinUlps (driver.a1, design.a1, floatDesignUlps));

    // One time constant after a step: 1 - 1/e.
    std::vector<float> step ((size_t) (0.051 * 352800.0), 1.0f);
    driver.process (step.data(), (int) step.size());
    EXPECT_NEAR (step.back(), 1.0 - std::exp (-1.0), 2e-3);
}

TEST (OutputFilter, RemovesDcAndPassesTheBandAtPoint999)
{
    // H(s) = s Rl C / (1 + s (Rs + Rl) C), through the plain bilinear
    // transform: in band, Rl / (Rs + Rl).
    constexpr double fs = 44100.0, rs = 150.0, c = 4.7e-5, rl = 150000.0;
    OutputFilter filter;
    filter.prepare ((float) fs);
    const auto design = bilinear (0.0, rl * c, 0.0, 1.0, (rs + rl) * c, 0.0, plain (fs));
    EXPECT_TRUE (withinUlps (filter.b0, design.b0, floatDesignUlps));
    EXPECT_EQ (filter.b1, -filter.b0);
    EXPECT_TRUE (withinUlps (filter.a1, design.a1, floatDesignUlps));

    const auto analog = [=] (double f)
    {
        const Complex s (0.0, 2.0 * pi * f);
        return std::abs (s * rl * c / (1.0 + s * (rs + rl) * c));
    };

    for (double f : { 20.0, 1000.0, 15000.0 })
    {
        const auto gain = digitalGain (filter.b0, filter.b1, 0, filter.a1, 0, f, fs);
        EXPECT_TRUE (relativelyNear (gain, analog (warped (f, fs)), 1e-4)) << f;
        EXPECT_TRUE (relativelyNear (gain, rl / (rs + rl), 1e-4)) << f;
    }

    // Seven seconds per time constant; a minute later only the single-precision
    // rounding floor of a pole this close to 1 remains (about 1 %).
    std::vector<float> dc (44100 * 60, 1.0f);
    filter.process (dc.data(), (int) dc.size());
    EXPECT_LT (std::abs (dc.back()), 0.02f);
    EXPECT_GT (dc.front(), 0.99f);
}

//==============================================================================
namespace
{
    // The summing amplifier's H(s) = s Rf Ci / (1 + s (Ri Ci + Rf Cf) + s^2 Ri Ci Rf Cf):
    // a band-pass of gain Rf / Ri.
    struct SummingNetwork
    {
        static constexpr double ri = 150000.0, rf = 22000.0, ci = 4.7e-6, cf = 2e-11;
        static constexpr double n1 = rf * ci, d1 = ri * ci + rf * cf, d2 = ri * ci * rf * cf;

        static double gain (double f)
        {
            const Complex s (0.0, 2.0 * pi * f);
            return std::abs (s * n1 / (1.0 + s * d1 + s * s * d2));
        }
    };
}

TEST (SummingAmp, CoefficientsAreTheNetworkThroughTheBilinearTransform)
{
    for (const double fs : { 44100.0, 96000.0 })
    {
        SummingAmp amp;
        amp.prepare ((float) fs);
        const auto design = bilinear (0.0, SummingNetwork::n1, 0.0, 1.0, SummingNetwork::d1, SummingNetwork::d2, plain (fs));
        SCOPED_TRACE (fs);
        EXPECT_TRUE (withinUlps (amp.a0, design.denominator, floatDesignUlps));
        EXPECT_TRUE (withinUlps (amp.a1, design.a1, floatDesignUlps));
        EXPECT_TRUE (withinUlps (amp.a2, design.a2, floatDesignUlps));
        EXPECT_TRUE (withinUlps (amp.b0, design.b0, floatDesignUlps));
        EXPECT_EQ (amp.b1, 0.0f);
        EXPECT_EQ (amp.b2, -amp.b0);
    }
}

TEST (SummingAmp, AddsTheDryBandPassAndSubtractsTheWetOne)
{
    constexpr double fs = 44100.0;
    SummingAmp amp;
    amp.prepare ((float) fs);

    for (double f : { 10.0, 1000.0, 10000.0 })
        EXPECT_TRUE (relativelyNear (digitalGain (amp.b0, amp.b1, amp.b2, amp.a1, amp.a2, f, fs), SummingNetwork::gain (warped (f, fs)), 1e-4)) << f;

    EXPECT_TRUE (relativelyNear (digitalGain (amp.b0, amp.b1, amp.b2, amp.a1, amp.a2, 1000.0, fs),
                                 SummingNetwork::rf / SummingNetwork::ri, 1e-4));

    // Wet alone: an inverted 1 kHz sine at 0.147. Dry alone: 1.147 in phase.
    double wetPeak = 0.0, dryPeak = 0.0, wetCorrelation = 0.0;
    SummingAmp wetOnly, dryOnly;
    wetOnly.prepare ((float) fs);
    dryOnly.prepare ((float) fs);

    for (int i = 0; i < 44100; ++i)
    {
        const auto x = (float) std::sin (2.0 * pi * 1000.0 * i / fs);
        const auto wetOut = wetOnly.sumSample (0.0f, x);
        const auto dryOut = dryOnly.sumSample (x, 0.0f);

        if (i > 22050)
        {
            wetPeak = std::max (wetPeak, (double) std::abs (wetOut));
            dryPeak = std::max (dryPeak, (double) std::abs (dryOut));
            wetCorrelation += wetOut * x;
        }
    }

    EXPECT_NEAR (wetPeak, 0.147, 0.001);
    EXPECT_NEAR (dryPeak, 1.147, 0.001);
    EXPECT_LT (wetCorrelation, 0.0);
}

TEST (SummingAmp, EqualDryAndWetCancelToTheDrySignal)
{
    SummingAmp amp;
    amp.prepare (48000.0f);
    juce::Random random (7);

    for (int i = 0; i < 1000; ++i)
    {
        const auto x = random.nextFloat() - 0.5f;
        ASSERT_NEAR (amp.sumSample (x, x), x, 1e-7f);   // (yd + d) - yw with yd == yw
    }
}

//==============================================================================
TEST (Tolerance, DeviationsAreDrawnWithinHalfTheNominalAndOnlyActWithTolerance)
{
    Filter a, b;
    for (const auto* f : { &a, &b })
    {
        EXPECT_GE (f->r1Deviation, -5000.0f);
        EXPECT_LT (f->r1Deviation, 5000.0f);
        EXPECT_GE (f->c3Deviation, -0.5f * 4.7e-6f);
    }

    EXPECT_NE (a.r1Deviation, b.r1Deviation);

    a.setTarget (0.3f); a.prepare (96000.0f);
    b.setTarget (0.3f); b.prepare (96000.0f);
    EXPECT_EQ (a.b0, b.b0);
    EXPECT_EQ (a.a2, b.a2);

    a.setTolerance (1.0f);
    EXPECT_NE (a.a2, b.a2);
    a.setTolerance (0.0f);
    EXPECT_EQ (a.a2, b.a2);
}
