// The processor while several threads use it at once, as in a host: instances
// built on several threads together, the audio thread processing, the message
// thread moving parameters and saving and restoring the state, and a second
// thread automating. These run in the ThreadSanitizer build too
// (scripts/sanitize.sh), which is where a data race between the threads
// shows; here they check what the audio comes out as.

#include "EngineTestSeam.h"
#include "StressSupport.h"
#include "TestHelpers.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace testing_helpers;

namespace
{
    void jumpAParameter (SorvaneAudioProcessor& processor, juce::Random& random)
    {
        const auto& id = *parameterIDs[random.nextInt ((int) std::size (parameterIDs))];
        processor.parameters.getParameter (id)->setValueNotifyingHost (random.nextFloat());
    }

    struct ConcurrencyCase
    {
        const char* name;
        int blockSize;
        bool audioThreadJumps;     // every parameter jumps before every block
        bool messageThreadMoves;   // the message thread moves parameters throughout
        bool secondThreadMoves;    // and so does another thread
        bool stateTraffic;         // the message thread saves, restores and compares states
        friend void PrintTo (const ConcurrencyCase& c, std::ostream* os)   { *os << c.name; }
    };

    class Concurrency : public ::testing::TestWithParam<ConcurrencyCase> {};
}

TEST_P (Concurrency, AudioStaysCleanAndEveryThreadFinishes)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    const int numBlocks = (int) (rate * 1.0 / c.blockSize);   // a second of audio

    SorvaneAudioProcessor processor;
    processor.prepareToPlay (rate, c.blockSize);

    std::atomic<bool> audioDone { false }, stop { false };
    stress::OutputAudit audit;

    // Audio starts once the message thread, and the second thread if there is
    // one, have each made their first move, so every case overlaps what it names.
    std::atomic<int> threadsStarted { 0 };
    const int threadsToWaitFor = c.secondThreadMoves ? 2 : 1;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, c.blockSize);
        juce::MidiBuffer midi;
        juce::Random random (11);
        stress::SignalSource source (stress::Signal::noise, rate, 5);

        while (threadsStarted.load() < threadsToWaitFor)
            std::this_thread::yield();

        for (int block = 0; block < numBlocks; ++block)
        {
            if (c.audioThreadJumps)
                for (auto* id : parameterIDs)
                    processor.parameters.getParameter (*id)->setValueNotifyingHost (random.nextFloat());

            source.fill (buffer, 2, c.blockSize);
            processor.processBlock (buffer, midi);
            audit.check (buffer, 2, c.blockSize);
        }

        audioDone = true;
    });

    std::thread automation;

    if (c.secondThreadMoves)
    {
        automation = std::thread ([&]
        {
            juce::Random random (12);

            for (int move = 0; ! stop; ++move)
            {
                jumpAParameter (processor, random);

                if (move == 0)
                    ++threadsStarted;

                std::this_thread::yield();
            }
        });
    }

    // The message thread.
    juce::Random random (13);

    for (int round = 0; ! audioDone; ++round)
    {
        if (c.messageThreadMoves)
            jumpAParameter (processor, random);

        auto roundTripKeptTheBytes = true;

        if (c.stateTraffic)
        {
            // Saved while everything moves, restored into a fresh instance and
            // saved again: the same bytes. Then back into the running one.
            const auto saved = saveState (processor);
            SorvaneAudioProcessor fresh;
            restoreState (fresh, saved);
            roundTripKeptTheBytes = saveState (fresh) == saved;
            restoreState (processor, saved);
        }

        if (round == 0)
            ++threadsStarted;

        if (! roundTripKeptTheBytes)
        {
            ADD_FAILURE() << "state round trip " << round << " changed the bytes";
            break;
        }

        std::this_thread::yield();
    }

    stop = true;
    audio.join();   // the loop above may leave early; the audio thread ends on its own

    if (automation.joinable())
        automation.join();

    EXPECT_TRUE (audit.passed()) << audit.describe();
}

INSTANTIATE_TEST_SUITE_P (Table, Concurrency, ::testing::Values (
    ConcurrencyCase { "MessageThreadMovesWhileAudioRuns32SampleBlocks", 32,  false, true,  false, false },
    ConcurrencyCase { "EveryParameterJumpsEvery32Samples",              32,  true,  false, false, false },
    ConcurrencyCase { "SecondThreadAndMessageThreadTogether",           64,  false, true,  true,  false },
    ConcurrencyCase { "StateSavedAndRestoredWhileAudioRuns",            256, false, false, true,  true  },
    ConcurrencyCase { "EverythingAtOnceInOddBlocks",                    17,  true,  true,  true,  true  }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Four threads move all five parameters at once, as host automation, the
// user's knobs and a control surface can, while audio runs. Whatever order
// their changes land in, once they stop, the next block runs on exactly the
// values the parameters hold: no older value can outlive a newer one.
TEST (ParameterRace, AfterTheChangesStopTheNextBlockRunsOnTheParameters)
{
    constexpr int rounds = 40, movesPerThread = 400, movers = 4;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;
    int mismatches = 0;

    for (int round = 0; round < rounds; ++round)
    {
        SorvaneAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        std::atomic<bool> moving { true };
        std::atomic<int> blocks { 0 };

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            stress::SignalSource source (stress::Signal::noise, rate, round);

            while (moving)
            {
                source.fill (buffer, 2, blockSize);
                processor.processBlock (buffer, midi);
                ++blocks;
            }
        });

        // The movers start once audio runs, so that they overlap it.
        while (blocks.load() == 0)
            std::this_thread::yield();

        std::vector<std::thread> threads;

        for (int t = 0; t < movers; ++t)
        {
            threads.emplace_back ([&processor, t, round]
            {
                juce::Random random (round * movers + t);

                for (int move = 0; move < movesPerThread; ++move)
                    for (auto* id : parameterIDs)
                        processor.parameters.getParameter (*id)->setValueNotifyingHost (random.nextFloat());
            });
        }

        for (auto& thread : threads)
            thread.join();

        moving = false;
        audio.join();

        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        const auto& heard = processor.valuesInUse();
        const float values[] { heard.drive, heard.tone, heard.input, heard.mix, heard.output };

        for (size_t i = 0; i < std::size (parameterIDs); ++i)
        {
            const auto expected = getParameter (processor, *parameterIDs[i]);

            if (values[i] != expected && mismatches++ < 5)
                ADD_FAILURE() << "round " << round << ": " << parameterIDs[i]->toStdString() << " runs on "
                              << values[i] << ", the parameter holds " << expected;
        }

        EXPECT_EQ (EngineTestSeam::drive (processor.engine), heard.drive);
        EXPECT_EQ (EngineTestSeam::tone (processor.engine), heard.tone);
    }

    EXPECT_EQ (mismatches, 0);
}

//==============================================================================
// Hosts build instances on whichever threads they like, several at once while
// a project opens. Each instance draws its components' deviations as it is
// built: the draws on different threads must not race (the ThreadSanitizer
// build sees that) nor hand two instances the same parts. The deviations only
// act with a tolerance, and the engine runs at none, so every instance sounds
// the same wherever it was built.
namespace
{
    // Every deviation an engine drew, in the order of its stages.
    std::vector<float> deviationsOf (Sorvane<float>& engine)
    {
        std::vector<float> drawn;

        for (auto& s : EngineTestSeam::driveAmps (engine))
            drawn.insert (drawn.end(), { s.feedbackResistanceDeviation, s.shuntCapacitanceDeviation, s.feedbackCapacitanceDeviation });

        for (auto& s : EngineTestSeam::filters (engine))
            drawn.insert (drawn.end(), { s.r1Deviation, s.r2Deviation, s.r3Deviation, s.c1Deviation, s.c2Deviation, s.c3Deviation });

        for (auto& s : EngineTestSeam::mixCircuits (engine))
            drawn.insert (drawn.end(), { s.seriesResistanceDeviation, s.capacitanceDeviation, s.gainResistanceDeviation });

        for (auto& s : EngineTestSeam::summingAmps (engine))
            drawn.insert (drawn.end(), { s.inputResistanceDeviation, s.feedbackResistanceDeviation,
                                         s.inputCapacitanceDeviation, s.feedbackCapacitanceDeviation });

        for (auto& s : EngineTestSeam::outputFilters (engine))
            drawn.insert (drawn.end(), { s.seriesResistanceDeviation, s.capacitanceDeviation, s.loadResistanceDeviation });

        return drawn;
    }
}

TEST (ConcurrentConstruction, InstancesBuiltOnSeveralThreadsAtOnceHaveTheirOwnPartsAndOneSound)
{
    constexpr int numThreads = 4, instancesPerThread = 6;
    std::vector<std::unique_ptr<SorvaneAudioProcessor>> instances (numThreads * instancesPerThread);
    std::atomic<int> waiting { numThreads };
    std::vector<std::thread> builders;

    for (int t = 0; t < numThreads; ++t)
    {
        builders.emplace_back ([&instances, &waiting, t]
        {
            // All start together, so that their constructions overlap.
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();

            for (int i = 0; i < instancesPerThread; ++i)
                instances[(size_t) (t * instancesPerThread + i)] = std::make_unique<SorvaneAudioProcessor>();
        });
    }

    for (auto& builder : builders)
        builder.join();

    std::set<std::vector<float>> distinctParts;

    for (auto& instance : instances)
        distinctParts.insert (deviationsOf (instance->engine));

    EXPECT_EQ (distinctParts.size(), instances.size()) << "instances that drew the very same parts";

    // The first instance of each thread against the first of the first thread.
    const auto render = [] (SorvaneAudioProcessor& processor)
    {
        processor.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::Random random (31);
        juce::MidiBuffer midi;

        for (int block = 0; block < 8; ++block)
        {
            fillNoise (buffer, random, 0.5f);
            processor.processBlock (buffer, midi);
        }

        return buffer;
    };

    const auto expected = render (*instances.front());

    for (int t = 1; t < numThreads; ++t)
    {
        const auto heard = render (*instances[(size_t) (t * instancesPerThread)]);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (heard.getSample (c, i), expected.getSample (c, i)) << "built on thread " << t << ", channel " << c << ", sample " << i;
    }
}
