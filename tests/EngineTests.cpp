#include "EngineTestSeam.h"
#include "dsp/Sorvane.h"
#include "TestHelpers.h"

using namespace testing_helpers;

namespace
{
    std::unique_ptr<Sorvane<float>> makeEngine (float rate, int blockSize)
    {
        auto engine = std::make_unique<Sorvane<float>>();
        engine->setControls (60.0f, 80.0f);
        engine->prepare (rate, blockSize, 2);
        return engine;
    }
}

TEST (Engine, StagesRunAtOneFourAndEightTimesTheHostRate)
{
    const auto engine = makeEngine (48000.0f, 256);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (EngineTestSeam::driveAmps (*engine)[c].sampleRate, 192000.0f);
        EXPECT_EQ (EngineTestSeam::filters (*engine)[c].sampleRate, 192000.0f);
        EXPECT_EQ (EngineTestSeam::limiterDrivers (*engine)[c].samplePeriod, 1.0f / 384000.0f);
        EXPECT_EQ (EngineTestSeam::mixCircuits (*engine)[c].sampleRate, 48000.0f);
        EXPECT_EQ (EngineTestSeam::summingAmps (*engine)[c].sampleRate, 48000.0f);
        EXPECT_EQ (EngineTestSeam::outputFilters (*engine)[c].sampleRate, 48000.0f);
        EXPECT_EQ (EngineTestSeam::mixCircuits (*engine)[c].gain, EngineTestSeam::mixCircuits (*engine)[c].gainResistance);   // at its full setting
    }

    EXPECT_EQ (EngineTestSeam::sideBuffer (*engine).getNumSamples(), 8 * 256);
    EXPECT_EQ (EngineTestSeam::sideBuffer (*engine).getNumChannels(), 2);
    EXPECT_EQ (EngineTestSeam::dryBuffer (*engine).getNumSamples(), 256);
    EXPECT_EQ (EngineTestSeam::blockSize (*engine), 256);
}

TEST (Engine, PreparationSnapsDriveAndToneToTheControlsItFinds)
{
    Sorvane<float> engine;
    engine.setControls (10.0f, 35.0f);
    engine.prepare (44100.0f, 64, 2);
    EXPECT_EQ (EngineTestSeam::driveAmps (engine)[0].smoothedValue.getCurrentValue(), 0.1f);
    EXPECT_EQ (EngineTestSeam::filters (engine)[1].smoothedValue.getCurrentValue(), 0.35f);
    EXPECT_FALSE (EngineTestSeam::driveAmps (engine)[1].smoothedValue.isSmoothing());
}

TEST (Engine, SilenceInGivesExactSilenceOut)
{
    const auto engine = makeEngine (44100.0f, 512);
    juce::AudioBuffer<float> buffer (2, 512);

    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        engine->process (buffer);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (c, i), 0.0f);
    }
}

TEST (Engine, ConstantInputDecaysToZero)
{
    const auto engine = makeEngine (44100.0f, 4410);
    juce::AudioBuffer<float> buffer (2, 4410);
    float last = 1.0f;

    // 0.0226 Hz output coupling: about 7 s per time constant.
    for (int block = 0; block < 10 * 60; ++block)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, 4410);

        engine->process (buffer);
        last = buffer.getSample (0, 4409);
    }

    // The engine's output for 0.25 in starts near 0.2; the DC goes, down to the
    // single-precision rounding floor of the 0.02 Hz output coupling.
    EXPECT_LT (std::abs (last), 0.01f);
}

TEST (Engine, MonoOutputDoesNotDependOnTheSecondChannel)
{
    const auto mono = makeEngine (48000.0f, 256);
    const auto stereo = makeEngine (48000.0f, 256);
    juce::Random random (11);

    for (int block = 0; block < 20; ++block)
    {
        juce::AudioBuffer<float> left (1, 256), both (2, 256);
        fillNoise (left, random, 0.5f);
        both.copyFrom (0, 0, left, 0, 0, 256);
        for (int i = 0; i < 256; ++i)
            both.setSample (1, i, random.nextFloat() - 0.5f);

        mono->process (left);
        stereo->process (both);

        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (left.getSample (0, i), both.getSample (0, i));
    }
}

// A mono track costs one channel of the oversampled sections, not two: the
// second channel's stages there are left exactly as they were.
TEST (Engine, MonoLeavesTheSecondChannelsOversampledStagesAlone)
{
    const auto engine = makeEngine (48000.0f, 256);
    auto& driveAmp = EngineTestSeam::driveAmps (*engine)[1];
    auto& filter = EngineTestSeam::filters (*engine)[1];
    auto& limiterDriver = EngineTestSeam::limiterDrivers (*engine)[1];
    driveAmp.z1 = filter.z1 = limiterDriver.z1 = 0.25f;

    juce::AudioBuffer<float> buffer (1, 256);
    juce::Random random (12);

    for (int block = 0; block < 4; ++block)
    {
        fillNoise (buffer, random, 0.5f);
        engine->process (buffer);
    }

    EXPECT_EQ (driveAmp.z1, 0.25f);
    EXPECT_EQ (filter.z1, 0.25f);
    EXPECT_EQ (limiterDriver.z1, 0.25f);
}

TEST (Engine, FirstBlockAfterPreparationGlidesFromTheDefaults)
{
    auto engine = makeEngine (44100.0f, 8);
    engine->setControls (20.0f, 30.0f);
    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();
    engine->process (buffer);

    // 8 host samples = 32 steps at 4x of a 100-step and a 50-step ramp.
    auto expectedDrive = 0.6f, expectedTone = 0.8f;
    const auto driveStep = (0.2f - 0.6f) / 100.0f, toneStep = (0.3f - 0.8f) / 50.0f;
    for (int i = 0; i < 32; ++i)
    {
        expectedDrive += driveStep;
        expectedTone += toneStep;
    }

    EXPECT_EQ (EngineTestSeam::driveAmps (*engine)[0].smoothedValue.getCurrentValue(), expectedDrive);
    EXPECT_EQ (EngineTestSeam::filters (*engine)[1].smoothedValue.getCurrentValue(), expectedTone);
    EXPECT_TRUE (EngineTestSeam::driveAmps (*engine)[1].smoothedValue.isSmoothing());

    // With the defaults nothing glides.
    auto defaults = makeEngine (44100.0f, 8);
    defaults->process (buffer);
    EXPECT_FALSE (EngineTestSeam::driveAmps (*defaults)[0].smoothedValue.isSmoothing());
    EXPECT_FALSE (EngineTestSeam::filters (*defaults)[0].smoothedValue.isSmoothing());
}

TEST (Engine, AddsHarmonicsAboveTheInput)
{
    // A 1 kHz sine comes back with energy at 2 and 3 kHz.
    constexpr int n = 8192;
    const auto engine = makeEngine (48000.0f, n);
    juce::AudioBuffer<float> buffer (1, n);

    for (int block = 0; block < 3; ++block)
    {
        fillSine (buffer, 1000.0, 48000.0, 0.5f, block * n);
        engine->process (buffer);
    }

    const auto level = [&buffer] (double f)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / n);
            sum += window * buffer.getSample (0, i) * std::exp (std::complex<double> (0.0, -juce::MathConstants<double>::twoPi * f * i / 48000.0));
        }
        return std::abs (sum);
    };

    const auto fundamental = level (1000.0);
    EXPECT_GT (level (3000.0), fundamental * 1e-3);
    EXPECT_GT (level (2000.0) + level (3000.0), 100.0 * level (1500.0));
}

//==============================================================================
// Every vector path of the harmonic generator gives, sample for sample, what
// the scalar reference gives: a plain loop over the same formulas with exp and
// tanh evaluated in double precision (std::exp, std::tanh) and rounded once
// to float.
TEST (HarmonicMaths, VectorPathsEqualTheScalarReferenceAcrossTheInputRange)
{
    std::vector<sorvane::MathsPath> paths;
    for (const auto path : { sorvane::MathsPath::sse2, sorvane::MathsPath::avx2, sorvane::MathsPath::avx512, sorvane::MathsPath::neon })
        if (sorvane::isAvailable (path))
            paths.push_back (path);

    // A fine sweep from silence through tanh's knee deep into its saturation,
    // then single points: signed zeros, tiny values, either side of where tanh
    // rounds to 1 and far beyond what the circuit produces. The short lengths
    // leave everything to the loops' tails.
    std::vector<float> signal;
    for (float x = -0.5f; x <= 0.5f; x += 1.0e-5f)
        signal.push_back (x);
    for (float x : { 0.0f, -0.0f, 1e-30f, -1e-30f, 8.9f * 0.01295f, 9.01f * 0.01295f, 9.1f * 0.01295f, 3.0f, -40.0f })
        signal.push_back (x);
    signal.push_back (0.117f);

    std::vector<float> side (signal.size());
    for (size_t i = 0; i < side.size(); ++i)
        side[i] = 0.001f * (float) (i % 97);

    for (const auto path : paths)
    {
        for (const int length : { (int) signal.size(), 7, 1 })
        {
            std::vector<float> expected (side.size()), actual (side.size());
            sorvane::detectorBlock (sorvane::MathsPath::reference, signal.data(), expected.data(), length, 0.05f, 0.025899999f, 0.2f);
            sorvane::detectorBlock (path, signal.data(), actual.data(), length, 0.05f, 0.025899999f, 0.2f);

            for (int i = 0; i < length; ++i)
                ASSERT_EQ (actual[(size_t) i], expected[(size_t) i]) << "detector, sample " << i << " of " << signal[(size_t) i];

            auto limitedExpected = signal, limitedActual = signal;
            sorvane::limiterBlock (sorvane::MathsPath::reference, limitedExpected.data(), side.data(), length, 0.012949999f, 100.0f);
            sorvane::limiterBlock (path, limitedActual.data(), side.data(), length, 0.012949999f, 100.0f);

            for (int i = 0; i < length; ++i)
                ASSERT_EQ (limitedActual[(size_t) i], limitedExpected[(size_t) i]) << "limiter, sample " << i << " of " << signal[(size_t) i];
        }
    }

    // And exp and tanh themselves, on every path the reference included: over
    // a fine grid across +-12 each equals an extended-precision (long double)
    // evaluation rounded to float, which is what correctly rounded functions
    // give. (The reference goes through double, not expf and tanhf, whose
    // last bit varies from one C library to another.)
    paths.insert (paths.begin(), sorvane::MathsPath::reference);
    std::vector<float> x;
    for (float v = -12.0f; v <= 12.0f; v += 0.0007f)
        x.push_back (v);

    for (const auto path : paths)
    {
        std::vector<float> tanhOut (x.size()), expOut (x.size());
        sorvane::tanhBlock (path, x.data(), tanhOut.data(), (int) x.size());
        sorvane::expBlock (path, x.data(), expOut.data(), (int) x.size());

        for (size_t i = 0; i < x.size(); ++i)
        {
            ASSERT_EQ (tanhOut[i], (float) std::tanh ((long double) x[i])) << "tanh of " << x[i] << ", path " << (int) path;
            ASSERT_EQ (expOut[i], (float) std::exp ((long double) x[i])) << "exp of " << x[i] << ", path " << (int) path;
        }
    }
}

//==============================================================================
// The engine's oversampler is JUCE's maximum-quality polyphase IIR oversampler,
// only faster: the same output, bit for bit, up and down, mono and stereo.
// JUCE snaps tiny filter states to zero on Intel processors only; the engine
// snaps them as JUCE does there on every processor, so that the sound is the
// same everywhere (the fingerprints pin it). Elsewhere JUCE's oversampler is
// not the one to match in the snapping range, so that block is left out.
TEST (HalfBandOversampler, MatchesJuceOversamplingExactly)
{
    using JuceOversampling = juce::dsp::Oversampling<float>;
    juce::Random random (31);
   #if JUCE_INTEL
    constexpr bool juceSnapsToZero = true;
   #else
    constexpr bool juceSnapsToZero = false;
   #endif

    for (int exponent : { 1, 2, 3 })
    {
        for (int channels : { 2, 1 })
        {
            JuceOversampling reference (2, (size_t) exponent, JuceOversampling::filterHalfBandPolyphaseIIR, true, false);
            HalfBandOversampler oversampler (exponent);
            reference.initProcessing (512);
            oversampler.initProcessing (512);
            ASSERT_EQ (oversampler.getOversamplingFactor(), reference.getOversamplingFactor());

            for (int block = 0; block < 12; ++block)
            {
                const auto n = block % 3 == 2 ? 37 : 512;
                juce::AudioBuffer<float> a (channels, n), b (channels, n);
                fillNoise (a, random, block == 5 && juceSnapsToZero ? 1e-9f : 1.0f);   // one block deep in the snapping range
                b.makeCopyOf (a);

                juce::dsp::AudioBlock<float> blockA (a), blockB (b);
                auto upA = reference.processSamplesUp (blockA);
                auto upB = oversampler.processSamplesUp (blockB);
                ASSERT_EQ (upB.getNumSamples(), upA.getNumSamples());
                ASSERT_EQ (upB.getNumChannels(), (size_t) channels);   // one channel in: JUCE's still runs a second, stale one

                for (size_t c = 0; c < (size_t) channels; ++c)
                    for (size_t i = 0; i < upA.getNumSamples(); ++i)
                    {
                        ASSERT_EQ (upB.getSample ((int) c, (int) i), upA.getSample ((int) c, (int) i)) << exponent << "x up, channel " << c;
                        const auto shaped = std::tanh (3.0f * upA.getSample ((int) c, (int) i));   // something to bring down
                        upA.setSample ((int) c, (int) i, shaped);
                        upB.setSample ((int) c, (int) i, shaped);
                    }

                reference.processSamplesDown (blockA);
                oversampler.processSamplesDown (blockB);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (b.getSample (c, i), a.getSample (c, i)) << exponent << "x down, channel " << c;
            }
        }
    }
}
