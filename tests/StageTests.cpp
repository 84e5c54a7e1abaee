#include "dsp/Sorvane.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
    using Complex = std::complex<double>;
    constexpr double pi = 3.14159265358979323846;

    // Magnitude of a digital second-order section at frequency f.
    double digitalGain (double b0, double b1, double b2, double a1, double a2, double f, double fs)
    {
        const auto z1 = std::exp (Complex (0.0, -2.0 * pi * f / fs));
        return std::abs ((b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1));
    }

    // The analog frequency that the bilinear transform (K = 2 fs, no pre-warping)
    // maps onto digital frequency f.
    double warped (double f, double fs)    { return 2.0 * fs * std::tan (pi * f / fs); }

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

    // Single-precision coefficients computed from component values agree with a
    // double-precision evaluation to a few float ulps; 2e-5 leaves room for the
    // cancellation in 1 - K^2 terms.
    constexpr double coefficientTolerance = 2e-5;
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

    for (const auto& c : { Case { 0.0, 3352.7, 0.3378 }, Case { 0.8, 1386.3, 0.3352 }, Case { 1.0, 564.4, 0.3341 } })
    {
        const ToneNetwork network (c.v);
        EXPECT_NEAR (network.fc, c.fc, 0.05);
        EXPECT_NEAR (network.q, c.q, 0.00005);

        // The stage realises a high-pass at that corner and Q: JUCE's design with K = 1/tan(pi f/fs).
        constexpr double fs = 176400.0;
        const auto filter = preparedAt<Filter> ((float) c.v, (float) fs);
        const auto k = 1.0 / std::tan (pi * network.fc / fs);
        const auto n = k * k + k / network.q + 1.0;
        SCOPED_TRACE (c.v);
        EXPECT_TRUE (relativelyNear (filter.b0, k * k / n, coefficientTolerance));
        EXPECT_TRUE (relativelyNear (filter.b1, -2.0 * k * k / n, coefficientTolerance));
        EXPECT_EQ (filter.b2, filter.b0);
        EXPECT_EQ (filter.b1, -2.0f * filter.b0);
        EXPECT_TRUE (relativelyNear (filter.a1, 2.0 * (1.0 - k * k) / n, coefficientTolerance));
        EXPECT_TRUE (relativelyNear (filter.a2, (k * k - k / network.q + 1.0) / n, coefficientTolerance));

        // -3 dB-ish point: a second-order high-pass has gain Q at its corner.
        EXPECT_TRUE (relativelyNear (digitalGain (filter.b0, filter.b1, filter.b2, filter.a1, filter.a2, network.fc, fs), network.q, 1e-4));
    }
}

TEST (Filter, WorkedCoefficientsAtFourTimes44100)
{
    const auto filter = preparedAt<Filter> (0.8f, 176400.0f);
    EXPECT_NEAR (filter.b0, 0.9309, 0.00005);
    EXPECT_NEAR (filter.b1, -1.862, 0.0005);
    EXPECT_NEAR (filter.a1, -1.861, 0.0005);
    EXPECT_NEAR (filter.a2, 0.8629, 0.00005);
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

    const auto theta = pi * (48000.0 - 50.0) / 96000.0;
    const auto x2 = theta * theta;
    const auto padeTan = theta * (((x2 - 378.0) * x2 + 17325.0) * x2 - 135135.0)
                       / (((28.0 * x2 - 3150.0) * x2 + 62370.0) * x2 - 135135.0);
    const auto k = 1.0 / padeTan, q = 0.01;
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
    // H(s) = (1 + g s + m s^2) / (1 + f s + m s^2) of the drive amplifier.
    double driveAmpAnalogGain (double rd, double frequency)
    {
        const double rf = 20000.0, cs = 4.7e-6, cf = 2e-11;
        const auto m = rd * rf * cs * cf, f = cf * rf + rd * cs, g = cs * rf + f;
        const Complex s (0.0, 2.0 * pi * frequency);
        return std::abs ((1.0 + g * s + m * s * s) / (1.0 + f * s + m * s * s));
    }
}

TEST (DriveAmp, WorkedCoefficientsAtDrive60)
{
    const auto amp = preparedAt<DriveAmp> (0.6f, 176400.0f);
    EXPECT_NEAR (amp.driveResistance, 225.8f, 0.05f);
    EXPECT_TRUE (relativelyNear (amp.b0, 78.42, 1e-4));
    EXPECT_TRUE (relativelyNear (amp.b1, -0.2420, 2e-4));
    EXPECT_EQ (amp.a1, amp.b1);
    EXPECT_TRUE (relativelyNear (amp.b2, -78.17, 1e-4));
    EXPECT_TRUE (relativelyNear (amp.a2, -0.7487, 1e-4));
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
                                         driveAmpAnalogGain (amp.driveResistance, warped (f, fs) / (2.0 * pi)), 2e-4)) << f << " Hz";
    }

    const auto full = preparedAt<DriveAmp> (1.0f, (float) fs);
    EXPECT_NEAR (digitalGain (full.b0, full.b1, full.b2, full.a1, full.a2, 1000.0, fs), 130.2, 0.05);
    EXPECT_NEAR (digitalGain (full.b0, full.b1, full.b2, full.a1, full.a2, 10000.0, fs), 133.4, 0.05);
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

    const auto mix = preparedAt<MixCircuit> (1.0f, 44100.0f);
    EXPECT_EQ (mix.gain, 10000.0f);
    EXPECT_TRUE (relativelyNear (mix.b0, 6.2499e-6, 1e-4));
    EXPECT_EQ (mix.b1, -mix.b0);
    EXPECT_NEAR (mix.a1, -0.99997, 5e-6);
    EXPECT_TRUE (relativelyNear (digitalGain (mix.b0, mix.b1, 0, mix.a1, 0, 5000.0, 44100.0) * mix.gain, 0.0625, 1e-4));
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
    LimiterDriver driver;
    driver.prepare (352800.0f);
    EXPECT_TRUE (relativelyNear (driver.a1, (1.0 - 35985.6) / (1.0 + 35985.6), 1e-5));

    // One time constant after a step: 1 - 1/e.
    std::vector<float> step ((size_t) (0.051 * 352800.0), 1.0f);
    driver.process (step.data(), (int) step.size());
    EXPECT_NEAR (step.back(), 1.0 - std::exp (-1.0), 2e-3);
}

TEST (OutputFilter, RemovesDcAndPassesTheBandAtPoint999)
{
    OutputFilter filter;
    filter.prepare (44100.0f);
    EXPECT_TRUE (relativelyNear (filter.b0, 0.9990, 1e-4));
    EXPECT_EQ (filter.b1, -filter.b0);
    EXPECT_NEAR (filter.a1, -0.999997, 5e-7);

    const auto analog = [] (double f)
    {
        const Complex s (0.0, 2.0 * pi * f);
        return std::abs (s * 150000.0 * 4.7e-5 / (1.0 + s * 150150.0 * 4.7e-5));
    };

    for (double f : { 20.0, 1000.0, 15000.0 })
        EXPECT_TRUE (relativelyNear (digitalGain (filter.b0, filter.b1, 0, filter.a1, 0, f, 44100.0), analog (warped (f, 44100.0) / (2.0 * pi)), 1e-4)) << f;

    EXPECT_NEAR (analog (1000.0), 0.999, 0.0005);

    // Seven seconds per time constant; a minute later only the single-precision
    // rounding floor of a pole this close to 1 remains (about 1 %).
    std::vector<float> dc (44100 * 60, 1.0f);
    filter.process (dc.data(), (int) dc.size());
    EXPECT_LT (std::abs (dc.back()), 0.02f);
    EXPECT_GT (dc.front(), 0.99f);
}

//==============================================================================
TEST (SummingAmp, WorkedCoefficientsAt44100)
{
    SummingAmp amp;
    amp.prepare (44100.0f);
    EXPECT_TRUE (relativelyNear (amp.a0, 64595.0, 1e-4));
    EXPECT_TRUE (relativelyNear (amp.a1, -0.07468, 2e-4));
    EXPECT_TRUE (relativelyNear (amp.a2, -0.9253, 1e-4));
    EXPECT_TRUE (relativelyNear (amp.b0, 0.1412, 2e-4));
    EXPECT_EQ (amp.b1, 0.0f);
    EXPECT_EQ (amp.b2, -amp.b0);
}

TEST (SummingAmp, AddsTheDryBandPassAndSubtractsTheWetOne)
{
    constexpr double fs = 44100.0;
    const auto analogH = [] (double f)
    {
        const double ri = 150000.0, rf = 22000.0, ci = 4.7e-6, cf = 2e-11;
        const Complex s (0.0, 2.0 * pi * f);
        return s * rf * ci / (1.0 + s * (ri * ci + rf * cf) + s * s * ri * ci * rf * cf);
    };

    SummingAmp amp;
    amp.prepare ((float) fs);

    for (double f : { 10.0, 1000.0, 10000.0 })
        EXPECT_TRUE (relativelyNear (digitalGain (amp.b0, amp.b1, amp.b2, amp.a1, amp.a2, f, fs), std::abs (analogH (warped (f, fs) / (2.0 * pi))), 1e-4)) << f;

    EXPECT_NEAR (std::abs (analogH (1000.0)), 0.1467, 0.0005);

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
