// The host-level battery: the built Sorvane.vst3, loaded through JUCE's VST3
// hosting, driven the way hosts and strict validators drive a plug-in. Three
// threads, as in a DAW: an audio thread processing, the message thread (this
// one) saving and restoring state and moving parameters while it pumps its
// message loop, and an automation thread moving parameters concurrently.
//
// Every output sample must be finite, within full scale and never subnormal;
// nothing may crash or hang; a state saved while everything moves, restored
// into a fresh instance and saved again, must come back byte for byte.
//
// Blocks are never longer than the size the plug-in was prepared with: VST3
// forbids it, and JUCE's VST3 wrapper copies each block into buffers of the
// prepared size. Longer blocks reach the processor itself in process (see
// PipelineTests and RealTimeTests).

#include "HostFixture.h"
#include "../StressSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace
{
    using Plugin = juce::AudioPluginInstance;
    using PluginPtr = std::unique_ptr<Plugin>;

    using sorvane::host::setChannels;
    using sorvane::test::loadPrepared;
    using sorvane::test::loadSorvane;

    // A random parameter to a random value. Bypass, a toggle, is switched on
    // only now and then, so that mostly the circuit is what runs.
    void moveAParameter (Plugin& plugin, juce::Random& random)
    {
        const auto& parameters = plugin.getParameters();
        auto* parameter = parameters[random.nextInt (parameters.size())];

        if (parameter == plugin.getBypassParameter())
            parameter->setValue (random.nextInt (8) == 0 ? 1.0f : 0.0f);
        else
            parameter->setValue (random.nextFloat());
    }

    using sorvane::test::saveState;

    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    //==============================================================================
    struct BlockPattern
    {
        const char* name;
        int preparedBlockSize;
        std::vector<int> lengths;   // cycled through; none longer than prepared
    };

    const BlockPattern blockPatterns[] {
        { "1",       1,    { 1 } },
        { "17",      17,   { 17 } },
        { "64",      64,   { 64 } },
        { "512",     512,  { 512 } },
        { "4096",    4096, { 4096 } },
        { "varying", 2048, { 2048, 1, 17, 333, 64, 2047, 512, 7, 1024 } },
    };

    // A second of audio per case, whatever the block size.
    constexpr double secondsPerCase = 1.0;

    struct RunTotals
    {
        juce::int64 cases = 0, blocks = 0, samples = 0;
        juce::int64 audioThreadMoves = 0, automationThreadMoves = 0, messageThreadMoves = 0;
        juce::int64 stateRoundTrips = 0, stateMismatches = 0, freshInstances = 0;
        std::string firstMismatch;
    };

    // One case: `seconds` of `signal` through a prepared plug-in in the blocks
    // of `pattern`, with all three threads at work. The spare instance takes
    // the states saved along the way; one fresh instance takes the last.
    stress::OutputAudit runCase (Plugin& plugin, Plugin& spare, double rate, int channels,
                                 const BlockPattern& pattern, stress::Signal signal, double seconds,
                                 juce::int64 seed, RunTotals& totals)
    {
        const auto totalSamples = (juce::int64) (rate * seconds);
        std::atomic<bool> audioDone { false };
        std::atomic<int> messageRounds { 0 };
        std::atomic<juce::int64> automationMoves { 0 };
        stress::OutputAudit audit;
        juce::int64 audioMoves = 0;

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> storage (channels, pattern.preparedBlockSize);
            juce::MidiBuffer midi;
            juce::Random random (seed);
            stress::SignalSource source (signal, rate, seed);
            size_t next = 0;

            for (juce::int64 done = 0; done < totalSamples;)
            {
                const auto n = pattern.lengths[next++ % pattern.lengths.size()];
                juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), channels, n);
                source.fill (buffer, channels, n);

                // Host automation that lands in this callback.
                if (random.nextInt (4) == 0)
                {
                    moveAParameter (plugin, random);
                    ++audioMoves;
                }

                plugin.processBlock (buffer, midi);
                audit.check (buffer, channels, n);
                done += n;

                // However short the case, the message thread gets a round of
                // state traffic in while the audio is under way.
                while (audit.blocks == 1 && messageRounds == 0)
                    std::this_thread::yield();
            }

            audioDone = true;
        });

        std::thread automation ([&]
        {
            juce::Random random (seed + 1);

            while (! audioDone)
            {
                moveAParameter (plugin, random);
                ++automationMoves;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

        juce::Random random (seed + 2);
        juce::MemoryBlock lastSaved;

        while (! audioDone)
        {
            moveAParameter (plugin, random);
            ++totals.messageThreadMoves;

            // Saved while everything moves; into the spare and out again: the
            // same bytes. Then restored into the running instance.
            lastSaved = saveState (plugin);
            spare.setStateInformation (lastSaved.getData(), (int) lastSaved.getSize());
            const auto again = saveState (spare);
            ++totals.stateRoundTrips;

            if (again != lastSaved && totals.stateMismatches++ == 0)
                totals.firstMismatch = std::string ("spare instance, ") + nameOf (signal) + ", blocks of " + pattern.name;

            plugin.setStateInformation (lastSaved.getData(), (int) lastSaved.getSize());
            ++messageRounds;
            pumpMessages (2);
        }

        audio.join();
        automation.join();

        // The last state saved mid-run, into an instance that never ran.
        if (! lastSaved.isEmpty())
        {
            if (auto fresh = loadSorvane (rate, pattern.preparedBlockSize))
            {
                fresh->setStateInformation (lastSaved.getData(), (int) lastSaved.getSize());
                ++totals.freshInstances;

                if (saveState (*fresh) != lastSaved && totals.stateMismatches++ == 0)
                    totals.firstMismatch = std::string ("fresh instance, ") + nameOf (signal) + ", blocks of " + pattern.name;
            }
        }

        ++totals.cases;
        totals.blocks += audit.blocks;
        totals.samples += audit.samplesChecked / channels;
        totals.audioThreadMoves += audioMoves;
        totals.automationThreadMoves += automationMoves;
        return audit;
    }

    //==============================================================================
    struct BatteryCase
    {
        double rate;
        int channels;
        friend void PrintTo (const BatteryCase& c, std::ostream* os)   { *os << c.rate << " Hz, " << c.channels << " channel(s)"; }
    };

    class StressBattery : public ::testing::TestWithParam<BatteryCase> {};

    std::vector<BatteryCase> batteryCases()
    {
        std::vector<BatteryCase> cases;

        for (double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0, 768000.0 })
            for (int channels : { 1, 2 })
                cases.push_back ({ rate, channels });

        return cases;
    }
}

// Every block pattern and every signal at one rate and width, the plug-in
// prepared again with the new settings between patterns, all threads at work;
// then the same instance switched to the other width at another rate.
TEST_P (StressBattery, EveryBlockPatternAndSignalWithEverythingMoving)
{
    const auto [rate, channels] = GetParam();
    auto plugin = loadPrepared (rate, 512, channels);
    ASSERT_NE (plugin, nullptr);
    auto spare = loadSorvane (rate, 512);
    ASSERT_NE (spare, nullptr);

    RunTotals totals;
    juce::int64 seed = (juce::int64) rate * 10 + channels;

    for (const auto& pattern : blockPatterns)
    {
        plugin->releaseResources();
        plugin->prepareToPlay (rate, pattern.preparedBlockSize);

        for (auto signal : stress::allSignals)
        {
            const auto audit = runCase (*plugin, *spare, rate, channels, pattern, signal,
                                        secondsPerCase, ++seed, totals);

            EXPECT_TRUE (audit.passed()) << nameOf (signal) << " in blocks of " << pattern.name << ": " << audit.describe();
        }
    }

    // Then the same instance with everything else new: the other width, at
    // another rate.
    const auto otherRate = rate >= 192000.0 ? 22050.0 : rate * 2.0;
    const auto otherChannels = 3 - channels;
    plugin->releaseResources();
    ASSERT_TRUE (setChannels (*plugin, otherChannels));
    plugin->prepareToPlay (otherRate, 512);
    const auto audit = runCase (*plugin, *spare, otherRate, otherChannels, blockPatterns[3], stress::Signal::noise,
                                secondsPerCase, ++seed, totals);
    EXPECT_TRUE (audit.passed()) << "after switching to " << otherRate << " Hz, " << otherChannels << " channel(s): " << audit.describe();

    EXPECT_EQ (totals.stateMismatches, 0) << "first: " << totals.firstMismatch;
    EXPECT_EQ (totals.cases, (juce::int64) (std::size (blockPatterns) * std::size (stress::allSignals) + 1));
    EXPECT_GT (totals.stateRoundTrips, 0);

    std::cout << "[ stress ] " << rate << " Hz " << (channels == 1 ? "mono" : "stereo") << ": "
              << totals.cases << " cases, " << totals.blocks << " blocks, " << totals.samples << " sample frames, "
              << totals.audioThreadMoves << " + " << totals.automationThreadMoves << " + " << totals.messageThreadMoves
              << " parameter moves (audio, automation, message thread), " << totals.stateRoundTrips << " state round trips, "
              << totals.freshInstances << " fresh instances restored" << std::endl;
}

INSTANTIATE_TEST_SUITE_P (RatesAndWidths, StressBattery, ::testing::ValuesIn (batteryCases()),
    [] (const auto& testInfo)
    {
        return std::to_string ((int) testInfo.param.rate) + (testInfo.param.channels == 1 ? "Hz_Mono" : "Hz_Stereo");
    });

//==============================================================================
// What strict validators do.

struct ValidatorCase
{
    const char* name;
    bool audioThreadJumpsEverything;   // every parameter to a random value before every block
    bool messageThreadMoves;           // the message thread moves parameters throughout
    friend void PrintTo (const ValidatorCase& c, std::ostream* os)   { *os << c.name; }
};

class HostedAutomation : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P (HostedAutomation, ThirtyTwoSampleBlocksStayClean)
{
    const auto& c = GetParam();
    constexpr double rate = 44100.0;
    constexpr int blockSize = 32, numBlocks = (int) rate / blockSize;   // a second
    auto plugin = loadPrepared (rate, blockSize, 2);
    ASSERT_NE (plugin, nullptr);

    std::atomic<bool> done { false };
    stress::OutputAudit audit;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);
        stress::SignalSource source (stress::Signal::noise, rate, 4);

        for (int block = 0; block < numBlocks; ++block)
        {
            if (c.audioThreadJumpsEverything)
                for (auto* parameter : plugin->getParameters())
                    if (parameter != plugin->getBypassParameter())
                        parameter->setValue (random.nextFloat());

            source.fill (buffer, 2, blockSize);
            plugin->processBlock (buffer, midi);
            audit.check (buffer, 2, blockSize);
        }

        done = true;
    });

    juce::Random random (5);
    int moves = 0;

    while (! done)
    {
        if (c.messageThreadMoves)
        {
            for (int i = 0; i < 8; ++i, ++moves)
                moveAParameter (*plugin, random);
        }

        pumpMessages (1);
    }

    audio.join();
    EXPECT_EQ (audit.blocks, numBlocks);
    EXPECT_TRUE (audit.passed()) << audit.describe();

    if (c.messageThreadMoves)
        EXPECT_GT (moves, 0);
}

INSTANTIATE_TEST_SUITE_P (Table, HostedAutomation, ::testing::Values (
    ValidatorCase { "MessageThreadMovesParameters",      false, true },
    ValidatorCase { "EveryParameterJumpsEvery32Samples", true,  false },
    ValidatorCase { "Both",                              true,  true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// What a fresh instance prepared the same way puts out for the same input:
// the reference for "the plug-in works again".
static juce::AudioBuffer<float> referenceOutput (double rate, int blockSize, const juce::AudioBuffer<float>& input)
{
    auto reference = loadPrepared (rate, blockSize, input.getNumChannels());
    juce::AudioBuffer<float> output;
    output.makeCopyOf (input);

    if (reference != nullptr)
    {
        juce::MidiBuffer midi;
        reference->processBlock (output, midi);
    }

    return output;
}

TEST_F (HostedSorvane, ReleasedThenPreparedWithNoBlockSizeThenPreparedProperly)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    ASSERT_TRUE (setChannels (*plugin, 2));
    plugin->prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    stress::SignalSource source (stress::Signal::noise, rate, 8);
    source.fill (buffer, 2, blockSize);
    plugin->processBlock (buffer, midi);

    // A host that asks for no block at all; all it may then pass is nothing.
    plugin->releaseResources();
    plugin->prepareToPlay (rate, 0);
    juce::AudioBuffer<float> empty (2, 0);
    plugin->processBlock (empty, midi);
    plugin->releaseResources();

    // Then a proper preparation: the instance sounds as a fresh one does.
    plugin->prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> input (2, blockSize);
    source.fill (input, 2, blockSize);
    buffer.makeCopyOf (input);
    plugin->processBlock (buffer, midi);

    const auto expected = referenceOutput (rate, blockSize, input);
    std::string where;
    EXPECT_TRUE (stress::identical (buffer, expected, 2, blockSize, where)) << where;
    EXPECT_GT (buffer.getMagnitude (0, blockSize), 0.0f);
}

// The editor opened and closed, on the desktop, while the audio thread
// processes and parameters move from it. Window tests run with a window
// manager (scripts/with-display.sh), as a host's windows do on a desktop.
TEST_F (HostedSorvane, EditorOpenedAndClosedWhileAudioRuns)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    ASSERT_TRUE (setChannels (*plugin, 2));
    plugin->prepareToPlay (rate, blockSize);

    std::atomic<bool> stop { false };
    stress::OutputAudit audit;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (21);
        stress::SignalSource source (stress::Signal::sine, rate, 22);

        while (! stop)
        {
            moveAParameter (*plugin, random);
            source.fill (buffer, 2, blockSize);
            plugin->processBlock (buffer, midi);
            audit.check (buffer, 2, blockSize);
        }
    });

    int opened = 0;

    for (int round = 0; round < 8; ++round)
    {
        auto* editor = plugin->createEditorIfNeeded();

        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor";
            break;
        }

        ++opened;
        EXPECT_EQ (editor->getWidth(), 800);
        EXPECT_EQ (editor->getHeight(), 400);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        pumpMessages (200);
        EXPECT_EQ (editor->getWidth(), 800);
        EXPECT_EQ (editor->getHeight(), 400);

        delete editor;   // the host owns it; deleting it tells the plug-in to close its view
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
        pumpMessages (10);
    }

    stop = true;
    audio.join();
    EXPECT_EQ (opened, 8);
    EXPECT_TRUE (audit.passed()) << audit.describe();
}

//==============================================================================
// Thirty-two instances, at every rate and width, created, run side by side on
// two audio threads and destroyed in a shuffled order; then as many created and
// destroyed without ever running.
TEST (HostedInstances, ThirtyTwoCreatedRunAndDestroyed)
{
    constexpr int numInstances = 32, blocksEach = 200;
    const double rates[] { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    const int blockSizes[] { 64, 512, 17, 256, 1, 128 };

    struct Instance
    {
        PluginPtr plugin;
        double rate;
        int channels, blockSize;
        stress::OutputAudit audit;
    };

    std::vector<Instance> instances (numInstances);
    juce::Random random (32);

    for (int i = 0; i < numInstances; ++i)
    {
        auto& instance = instances[(size_t) i];
        instance.rate = rates[i % 6];
        instance.channels = 1 + (i / 6) % 2;
        instance.blockSize = blockSizes[(i / 2) % 6];

        instance.plugin = loadPrepared (instance.rate, instance.blockSize, instance.channels);
        ASSERT_NE (instance.plugin, nullptr) << "instance " << i;

        for (int moves = 0; moves < 5; ++moves)
            moveAParameter (*instance.plugin, random);
    }

    const auto runHalf = [&instances] (int half)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (half);

        for (int block = 0; block < blocksEach; ++block)
        {
            for (size_t i = (size_t) half; i < instances.size(); i += 2)
            {
                auto& instance = instances[i];
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), instance.channels, instance.blockSize);

                for (int c = 0; c < instance.channels; ++c)
                    for (int s = 0; s < instance.blockSize; ++s)
                        view.setSample (c, s, 2.0f * random.nextFloat() - 1.0f);

                instance.plugin->processBlock (view, midi);
                instance.audit.check (view, instance.channels, instance.blockSize);
            }
        }
    };

    std::thread first (runHalf, 0), second (runHalf, 1);
    first.join();
    second.join();

    juce::int64 blocks = 0;

    for (size_t i = 0; i < instances.size(); ++i)
    {
        EXPECT_TRUE (instances[i].audit.passed()) << "instance " << i << ": " << instances[i].audit.describe();
        blocks += instances[i].audit.blocks;
    }

    // Destroyed in a shuffled order, each released first as a host does.
    std::vector<size_t> order (instances.size());
    std::iota (order.begin(), order.end(), 0);
    std::shuffle (order.begin(), order.end(), std::mt19937 (7));

    for (auto i : order)
    {
        instances[i].plugin->releaseResources();
        instances[i].plugin.reset();
    }

    // And created and destroyed again without ever processing.
    for (int i = 0; i < numInstances; ++i)
    {
        ASSERT_NE (loadSorvane(), nullptr);
    }

    std::cout << "[ stress ] " << numInstances << " instances side by side: " << blocks << " blocks" << std::endl;
}

//==============================================================================
// Hostile input through the host; see HostileAudioTests.cpp for what
// "recovered" means. Here each hostile block goes into one instance and its
// stand-in into another, and every block, the hostile one and all after it,
// must come out of both bit for bit the same.
TEST (HostedHostileInput, OutputStaysInRangeAndRecoversExactly)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256, numBlocks = 8, hostileBlock = 2;
    constexpr juce::int64 seed = 40;
    int runs = 0;

    for (int channels : { 1, 2 })
    {
        auto fed = loadPrepared (rate, blockSize, channels);
        ASSERT_NE (fed, nullptr);
        auto standIn = loadPrepared (rate, blockSize, channels);
        ASSERT_NE (standIn, nullptr);

        for (const auto& hostile : stress::hostileSamples)
        {
            for (auto placement : { stress::Placement::oneSampleLeft, stress::Placement::wholeBlock })
            {
                SCOPED_TRACE (std::string (hostile.name) + " " + stress::nameOf (placement) + (channels == 1 ? " mono" : " stereo"));

                // Fresh state for both, as a new session would have.
                for (auto* p : { fed.get(), standIn.get() })
                {
                    p->releaseResources();
                    p->prepareToPlay (rate, blockSize);
                }

                const auto result = stress::runHostile (*fed, *standIn, { rate, channels, blockSize, numBlocks, hostileBlock, seed }, hostile, placement);

                ASSERT_TRUE (result.recoveredExactly()) << result.difference;
                EXPECT_TRUE (result.audit.passed()) << result.audit.describe();
                ++runs;
            }
        }
    }

    EXPECT_EQ (runs, 2 * 2 * (int) std::size (stress::hostileSamples));
}
