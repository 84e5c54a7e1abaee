#include "AllocationCounter.h"
#include "FilterDesign.h"
#include "SampleComparison.h"
#include "TestHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

using namespace testing_helpers;
using sorvane::test::sameSamples;

namespace
{
    float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float worst = 0.0f;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
        return worst;
    }

    // The processor-level filters' normalised coefficients: b0, b1, b2, a1, a2.
    std::array<float, 5> coefficientsOf (EmphasisFilter& filter)
    {
        const auto* c = filter.coefficients->getRawCoefficients();
        return { c[0], c[1], c[2], c[3], c[4] };
    }
}

//==============================================================================
// The pre-emphasis: a 1 kHz Butterworth high-pass, then a shelf of Q 0.7
// lifting the top five times (+14 dB) above 6 kHz, or above 90 % of Nyquist
// at rates where 6 kHz lies beyond it. Each is its analog prototype through
// the bilinear transform pre-warped at its corner, worked out here in double.
// JUCE designs them in float, from its own sines, cosines and tangents.
TEST (Preparation, PreEmphasisFiltersAreDesignedAtTheHostRate)
{
    using namespace filter_design;

    for (const double rate : { 44100.0, 48000.0, 96000.0, 8000.0 })
    {
        Prepared p (rate);
        SCOPED_TRACE (rate);

        // s^2 / (s^2 + s w / Q + w^2)
        const auto highPassW = 2.0 * pi * 1000.0, highPassQ = std::sqrt (0.5);
        const auto highPass = bilinear (0.0, 0.0, 1.0, highPassW * highPassW, highPassW / highPassQ, 1.0, prewarped (1000.0, rate));

        // A (A s^2 + (sqrt A / Q) w s + w^2) / (s^2 + (sqrt A / Q) w s + A w^2),
        // A^2 the gain at the top.
        const auto shelfCorner = std::min (6000.0, 0.45 * rate);
        const auto a = std::sqrt (5.0), shelfQ = 0.7, w = 2.0 * pi * shelfCorner;
        const auto highShelf = bilinear (a * w * w, a * std::sqrt (a) / shelfQ * w, a * a,
                                         a * w * w, std::sqrt (a) / shelfQ * w, 1.0, prewarped (shelfCorner, rate));

        struct Expected { const char* name; EmphasisFilter& filter; const Digital& design; };

        for (const auto& e : { Expected { "left high-pass", p.processor.highPassL, highPass }, Expected { "right high-pass", p.processor.highPassR, highPass },
                               Expected { "left shelf", p.processor.highShelfL, highShelf }, Expected { "right shelf", p.processor.highShelfR, highShelf } })
        {
            const auto actual = coefficientsOf (e.filter);
            const double expected[] { e.design.b0, e.design.b1, e.design.b2, e.design.a1, e.design.a2 };

            for (size_t i = 0; i < 5; ++i)
                EXPECT_TRUE (withinUlps (actual[i], expected[i], floatDesignUlps)) << e.name << ", coefficient " << i;
        }
    }
}

// The pre-emphasis sections step exactly as JUCE's IIR filter does sample by
// sample, whether run one sample at a time or through a block loop's locals.
TEST (Preparation, PreEmphasisStepsExactlyAsJuceIirFilters)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        Prepared p (rate);

        for (auto* filter : { &p.processor.highPassL, &p.processor.highShelfR })
        {
            juce::dsp::IIR::Filter<float> juceFilter;
            *juceFilter.coefficients = *filter->coefficients;
            juceFilter.reset();

            EmphasisFilter oneByOne, inBlocks;
            oneByOne.coefficients = inBlocks.coefficients = filter->coefficients;

            // Full-scale noise, then a decay far into the denormal range.
            juce::Random random (5);
            std::vector<float> input (6000);
            for (size_t i = 0; i < input.size(); ++i)
                input[i] = i < 3000 ? 2.0f * random.nextFloat() - 1.0f : (i < 3010 ? 1e-30f : 0.0f);

            std::vector<float> blockOutput (input);
            for (size_t start = 0, length = 1; start < input.size(); start += length, length = length * 3 % 509 + 1)
            {
                EmphasisFilter::Section section (inBlocks);
                for (auto i = start; i < std::min (input.size(), start + length); ++i)
                    blockOutput[i] = section (blockOutput[i]);
                section.store (inBlocks);
            }

            for (size_t i = 0; i < input.size(); ++i)
            {
                const auto expected = juceFilter.processSample (input[i]);
                ASSERT_EQ (oneByOne.processSample (input[i]), expected) << rate << " Hz, sample " << i;
                ASSERT_EQ (blockOutput[i], expected) << rate << " Hz, sample " << i;
            }
        }
    }
}

TEST (Preparation, PreparingTwiceEqualsPreparingOnce)
{
    Prepared once, twice;
    twice.processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    juce::Random random (5);
    fillNoise (a, random, 0.8f);
    b.makeCopyOf (a);
    once.run (a);
    twice.run (b);
    EXPECT_TRUE (sameSamples (a, b));
}

TEST (Preparation, DriveAndToneGlideFromTheDefaultsToSettingsMadeBeforeIt)
{
    // Set before preparation or after it, Drive 20 and Tone 35 sound the
    // same: the cache holds them. Either way the first block glides there
    // from the defaults, so it differs from one whose stages already sit at
    // the settings (the same settings, after a block of silence, which leaves
    // the filters at rest).
    const auto firstBlock = [] (bool setBeforePreparing, bool settledFirst)
    {
        SorvaneAudioProcessor processor;
        juce::MidiBuffer midi;

        if (setBeforePreparing)
        {
            setParameter (processor, driveID, 20.0f);
            setParameter (processor, toneID, 35.0f);
        }

        processor.prepareToPlay (44100.0, 256);

        if (! setBeforePreparing)
        {
            setParameter (processor, driveID, 20.0f);
            setParameter (processor, toneID, 35.0f);
        }

        if (settledFirst)
        {
            juce::AudioBuffer<float> silence (2, 256);
            silence.clear();
            processor.processBlock (silence, midi);
        }

        juce::AudioBuffer<float> buffer (2, 256);
        fillSine (buffer, 3000.0, 44100.0, 0.8f);
        processor.processBlock (buffer, midi);
        return buffer;
    };

    const auto setBefore = firstBlock (true, false), setAfter = firstBlock (false, false), settled = firstBlock (true, true);
    EXPECT_TRUE (sameSamples (setBefore, setAfter));
    EXPECT_FALSE (sameSamples (setBefore, settled)) << "the first block did not glide";
}

//==============================================================================
TEST (BlockProcessing, WithMixAtZeroTheOutputIsTheClippedDrySignalTimesTheOutputGain)
{
    // Nothing of the circuit is heard: +6 dB in, clipped at full scale, -3 dB
    // out, worked out in double and held to the last bits of a float.
    Prepared p;
    setParameter (p.processor, mixID, 0.0f);
    setParameter (p.processor, inputID, 6.0f);
    setParameter (p.processor, outputID, -3.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::Random random (1);
    fillNoise (buffer, random, 1.0f);
    juce::AudioBuffer<float> input;
    input.makeCopyOf (buffer);
    p.run (buffer);

    const auto inGain = std::pow (10.0, 6.0 / 20.0), outGain = std::pow (10.0, -3.0 / 20.0);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto expected = std::clamp (inGain * input.getSample (c, i), -1.0, 1.0) * outGain;
            ASSERT_NEAR (buffer.getSample (c, i), expected, 4e-7) << "channel " << c << ", sample " << i;
        }
    }
}

TEST (BlockProcessing, InputLevelDrivesAHardClipAtFullScale)
{
    struct Case { float inputDb, sample, expected, tolerance; };

    for (const auto& c : { Case { 6.0f, 0.8f, 1.0f, 0.0f }, Case { -24.0f, 1.0f, (float) std::pow (10.0, -24.0 / 20.0), 1e-7f },
                           Case { 24.0f, -0.9f, -1.0f, 0.0f } })
    {
        Prepared p;
        setParameter (p.processor, mixID, 0.0f);
        setParameter (p.processor, inputID, c.inputDb);
        juce::AudioBuffer<float> buffer (2, 16);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), c.sample, 16);

        p.run (buffer);
        EXPECT_NEAR (buffer.getSample (0, 15), c.expected, c.tolerance) << c.inputDb << " dB";
    }
}

TEST (BlockProcessing, EveryOutputSampleIsWithinFullScale)
{
    Prepared p;
    setParameter (p.processor, inputID, 24.0f);
    setParameter (p.processor, outputID, 24.0f);
    setParameter (p.processor, mixID, 100.0f);
    setParameter (p.processor, driveID, 100.0f);
    juce::Random random (2);

    for (int block = 0; block < 50; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        fillNoise (buffer, random, 1.0f);
        p.run (buffer);
        EXPECT_LE (buffer.getMagnitude (0, 512), 1.0f);
    }
}

TEST (BlockProcessing, StereoSidesNeverShareState)
{
    // Left alone through a mono instance equals the left of a stereo instance
    // whose right side carries something else entirely.
    Prepared mono (44100.0, 256, 1), stereo (44100.0, 256, 2);
    juce::Random random (9);

    for (int block = 0; block < 10; ++block)
    {
        juce::AudioBuffer<float> left (1, 256), both (2, 256);
        fillNoise (left, random, 0.7f);
        both.copyFrom (0, 0, left, 0, 0, 256);
        for (int i = 0; i < 256; ++i)
            both.setSample (1, i, std::sin (0.1f * (float) i));

        mono.run (left);
        stereo.run (both);
        ASSERT_TRUE (sameSamples (left, both, 0)) << "block " << block;
    }
}

TEST (BlockProcessing, AnEmptyBlockChangesNothing)
{
    Prepared a, b;
    juce::AudioBuffer<float> empty (2, 0);
    a.run (empty);

    juce::AudioBuffer<float> x (2, 512), y (2, 512);
    juce::Random random (4);
    fillNoise (x, random, 0.5f);
    y.makeCopyOf (x);
    a.run (x);
    b.run (y);
    EXPECT_TRUE (sameSamples (x, y));
}

//==============================================================================
// Faults of the plain path, mended.

TEST (BlockProcessing, BlocksLongerThanPreparedSoundAsWithALargerPreparation)
{
    Prepared small (48000.0, 512), large (48000.0, 4096);
    juce::Random random (6);

    for (int length : { 4096, 1500, 513 })
    {
        juce::AudioBuffer<float> a (2, length), b (2, length);
        fillNoise (a, random, 0.9f);
        b.makeCopyOf (a);
        small.run (a);
        large.run (b);
        EXPECT_TRUE (sameSamples (a, b));
    }
}

TEST (BlockProcessing, ANaNInputIsSilenceAndDoesNotPoisonTheSession)
{
    Prepared withNaN, withZero;
    juce::Random random (8);

    for (int block = 0; block < 20; ++block)
    {
        juce::AudioBuffer<float> a (2, 512), b (2, 512);
        fillNoise (a, random, 0.5f);

        if (block == 2)
        {
            a.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
            a.setSample (1, 7, -std::numeric_limits<float>::quiet_NaN());
        }

        b.makeCopyOf (a);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                if (std::isnan (b.getSample (c, i)))
                    b.setSample (c, i, 0.0f);

        withNaN.run (a);
        withZero.run (b);
        EXPECT_TRUE (sameSamples (a, b));
    }
}

TEST (BlockProcessing, InvalidPreparationLeavesAudioUntouchedUntilAValidOne)
{
    struct Case { double rate; int block; };

    for (const auto& c : { Case { 0.0, 512 }, Case { -44100.0, 512 }, Case { 48000.0, 0 }, Case { 48000.0, -1 },
                           Case { std::numeric_limits<double>::quiet_NaN(), 512 } })
    {
        SorvaneAudioProcessor processor;
        processor.prepareToPlay (c.rate, c.block);

        juce::AudioBuffer<float> buffer (2, 300), input;
        juce::Random random (12);
        fillNoise (buffer, random, 0.5f);
        input.makeCopyOf (buffer);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        EXPECT_TRUE (sameSamples (buffer, input));

        processor.prepareToPlay (44100.0, 128);
        processor.processBlock (buffer, midi);
        EXPECT_GT (maxDifference (buffer, input), 0.0f);
    }

    // Never prepared at all: the same.
    SorvaneAudioProcessor unprepared;
    juce::AudioBuffer<float> buffer (2, 64), input;
    juce::Random random (13);
    fillNoise (buffer, random, 0.5f);
    input.makeCopyOf (buffer);
    juce::MidiBuffer midi;
    unprepared.processBlock (buffer, midi);
    EXPECT_TRUE (sameSamples (buffer, input));
}

TEST (BlockProcessing, TheAudioThreadNeverAsksTheHeap)
{
    if (! ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is unavailable under sanitizers";

    for (int channels : { 1, 2 })
    {
        Prepared p (44100.0, 512, channels);
        setParameter (p.processor, driveID, 90.0f);   // the first block glides
        juce::AudioBuffer<float> buffer (channels, 2048);
        juce::Random random (3);
        juce::MidiBuffer midi;

        for (int block = 0; block < 6; ++block)
        {
            fillNoise (buffer, random, 0.5f);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, block == 4 ? 2048 : 512);

            ScopedAllocationCounter counter;
            p.processor.processBlock (view, midi);

            if (block == 3)
                setParameter (p.processor, toneID, 10.0f);   // automation mid-session

            EXPECT_EQ (counter.getCount(), 0u) << "block " << block << ", " << channels << " channel(s)";
        }
    }
}

//==============================================================================
// Each vector path of the harmonic generator against the scalar reference:
// the same formulas one sample at a time, exp and tanh evaluated in double
// precision (std::exp, std::tanh) and rounded once to float. The vector paths
// evaluate them in double too, with their own approximations, close enough
// that every result rounds to the same float: the whole processor's output
// must be the same, bit for bit.
TEST (BlockProcessing, FastMathsEqualsTheScalarReferenceBitForBit)
{
    struct Signal { const char* name; std::function<void (juce::AudioBuffer<float>&, int)> fill; };
    juce::Random random (21);

    const Signal signals[] {
        { "noise",   [&random] (auto& b, int) { fillNoise (b, random, 1.0f); } },
        { "sine",    [] (auto& b, int block) { fillSine (b, 3100.0, 48000.0, 0.9f, block * b.getNumSamples()); } },
        { "silence", [] (auto& b, int) { b.clear(); } },
    };

    for (const auto path : { sorvane::MathsPath::sse2, sorvane::MathsPath::avx2, sorvane::MathsPath::avx512, sorvane::MathsPath::neon })
    {
        if (! sorvane::isAvailable (path))
            continue;

        for (const auto& signal : signals)
        {
            Prepared fast, reference;
            fast.processor.engine.setMathsPath (path);
            reference.processor.engine.setMathsPath (sorvane::MathsPath::reference);

            for (auto* p : { &fast.processor, &reference.processor })
            {
                setParameter (*p, driveID, 85.0f);
                setParameter (*p, mixID, 100.0f);
                setParameter (*p, inputID, 6.0f);
            }

            // Odd lengths too, so the vector loops' leftovers are covered.
            for (int block = 0; block < 40; ++block)
            {
                juce::AudioBuffer<float> a (2, block % 4 == 3 ? 1 + 2 * block : 512), b;
                signal.fill (a, block);
                b.makeCopyOf (a);
                fast.run (a);
                reference.run (b);
                ASSERT_TRUE (sameSamples (a, b)) << signal.name << ", path " << (int) path << ", block " << block;
            }
        }
    }
}
