// Hostile input: NaN, infinities, subnormals and absurd levels from a broken
// source upstream. Whatever comes in, every output sample stays finite, within
// full scale and never subnormal, and the plug-in recovers.
//
// "Recovered" is exact here: the output, of the hostile block and of every
// block after it, is bit for bit what a second processor puts out when it is
// fed, in place of each hostile sample, the clean sample the input stage is
// meant to turn it into (silence for NaN and subnormals, a sample past full
// scale for infinities and huge values). So nothing of the bad value survives
// in any filter, ramp or envelope beyond what a legal sample leaves there, and
// the next clean block equals that of a processor that never saw it.

#include "StressSupport.h"
#include "TestHelpers.h"

using namespace testing_helpers;

namespace
{
    struct NamedSettings
    {
        const char* name;
        sorvane::tools::Settings settings;
    };

    const NamedSettings settingsTable[] {
        { "defaults", {} },
        { "hot",      { 100.0f, 100.0f,  24.0f, 100.0f,  24.0f } },
        { "quiet",    {   0.0f,   0.0f, -24.0f,   0.0f, -24.0f } },
    };

    constexpr int blockSize = 512;

    // At 48 kHz in blocks of blockSize, set to the settings.
    struct Configured : Prepared
    {
        Configured (int channels, const NamedSettings& s) : Prepared (48000.0, blockSize, channels)
        {
            setParameters (processor, s.settings);
        }
    };

    using HostileParam = std::tuple<stress::HostileSample, stress::Placement>;

    class HostileInput : public ::testing::TestWithParam<HostileParam> {};
}

TEST_P (HostileInput, OutputStaysInRangeAndRecoversExactly)
{
    const auto& [hostile, placement] = GetParam();
    constexpr int numBlocks = 12, hostileBlock = 3;
    constexpr juce::int64 seed = 77;

    for (int channels : { 1, 2 })
    {
        for (const auto& settings : settingsTable)
        {
            SCOPED_TRACE (std::string (settings.name) + (channels == 1 ? ", mono" : ", stereo"));

            Configured fed (channels, settings), standIn (channels, settings);
            const auto result = stress::runHostile (fed.processor, standIn.processor,
                                                    { 48000.0, channels, blockSize, numBlocks, hostileBlock, seed }, hostile, placement);

            ASSERT_TRUE (result.recoveredExactly()) << result.difference;
            EXPECT_TRUE (result.audit.passed()) << result.audit.describe();
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Table, HostileInput,
    ::testing::Combine (::testing::ValuesIn (stress::hostileSamples), ::testing::ValuesIn (stress::allPlacements)),
    [] (const auto& testInfo)
    {
        return std::string (std::get<0> (testInfo.param).name) + "_" + stress::nameOf (std::get<1> (testInfo.param));
    });

// A second of nothing but garbage, then clean audio. The garbage reaches the
// circuit as full-scale clicks and silence, so its trace fades with the
// circuit's own time constants (the output coupling capacitor's is about
// seven seconds); five seconds on it must be inaudible, below -60 dBFS, and the
// processor must be playing the clean signal at its full level, not stuck.
TEST (HostileInput, ASecondOfGarbageLeavesNoTrace)
{
    juce::MidiBuffer midi;
    Configured garbage (2, settingsTable[0]), clean (2, settingsTable[0]);
    juce::Random random (99);
    const auto n = blockSize;
    juce::AudioBuffer<float> a (2, n), b (2, n);
    stress::OutputAudit audit;

    for (int block = 0; block < 94; ++block)   // about a second at 48 kHz
    {
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto& h = stress::hostileSamples[(size_t) random.nextInt ((int) std::size (stress::hostileSamples))];
                a.setSample (c, i, h.value);
            }
        }

        garbage.processor.processBlock (a, midi);
        audit.check (a, 2, n);
    }

    // The same clean signal into both; the difference has to die away.
    stress::SignalSource sourceA (stress::Signal::sine, 48000.0, 1), sourceB (stress::Signal::sine, 48000.0, 1);
    float firstDifference = -1.0f, lastDifference = 0.0f, cleanLevel = 0.0f, level = 0.0f;

    for (int block = 0; block < 470; ++block)   // five seconds
    {
        sourceA.fill (a, 2, n);
        sourceB.fill (b, 2, n);
        garbage.processor.processBlock (a, midi);
        clean.processor.processBlock (b, midi);
        audit.check (a, 2, n);

        float difference = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                difference = std::max (difference, std::abs (a.getSample (c, i) - b.getSample (c, i)));

        if (firstDifference < 0.0f)
            firstDifference = difference;

        lastDifference = difference;
        level = a.getMagnitude (0, n);
        cleanLevel = b.getMagnitude (0, n);
    }

    EXPECT_TRUE (audit.passed()) << audit.describe();
    EXPECT_GT (cleanLevel, 0.1f);
    EXPECT_NEAR (level, cleanLevel, 1e-3f);
    EXPECT_LT (lastDifference, 1e-3f) << "five seconds after the garbage stopped";
    EXPECT_LT (lastDifference, firstDifference);
}
