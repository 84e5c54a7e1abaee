// The audio thread's duties, counted: no heap, no locks. A throw would show
// as an allocation (of its exception object), and so would any logging (of
// its text). Each case drives the processor the way some host does; the
// counters run in the plain build only, as the sanitizers own malloc and the
// lock calls themselves.

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "StressSupport.h"
#include "TestHelpers.h"

#include <mutex>
#include <vector>

using namespace testing_helpers;

namespace
{
    struct RealTimeCase
    {
        const char* name;
        double rate;
        int preparedBlockSize;
        int channels;
        std::vector<int> lengths;   // cycled through, block by block
        bool automateEverything;    // every parameter moves before every block, from the audio thread
        bool hostileInput;          // NaN, infinities, subnormals in the input
        double reprepareRate;       // if set, prepared again at this rate halfway through
        friend void PrintTo (const RealTimeCase& c, std::ostream* os)   { *os << c.name; }
    };

    class RealTime : public ::testing::TestWithParam<RealTimeCase> {};
}

TEST_P (RealTime, AudioThreadNeitherAllocatesNorLocks)
{
    if (! ScopedAllocationCounter::isAvailable() || ! ScopedLockCounter::isAvailable())
        GTEST_SKIP() << "counting is unavailable under sanitizers";

    const auto& c = GetParam();
    SorvaneAudioProcessor processor;
    ASSERT_TRUE (setChannels (processor, c.channels));
    processor.prepareToPlay (c.rate, c.preparedBlockSize);

    // Off the defaults before the first block, so the first block glides.
    setParameter (processor, driveID, 95.0f);
    setParameter (processor, toneID, 5.0f);

    const auto longest = *std::max_element (c.lengths.begin(), c.lengths.end());
    juce::AudioBuffer<float> storage (c.channels, longest);
    juce::MidiBuffer midi;
    juce::Random random (31);
    stress::SignalSource source (stress::Signal::noise, c.rate, 3);
    stress::OutputAudit audit;
    constexpr int numBlocks = 40;

    for (int block = 0; block < numBlocks; ++block)
    {
        const auto n = c.lengths[(size_t) block % c.lengths.size()];
        juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), c.channels, n);
        source.fill (buffer, c.channels, n);

        if (c.hostileInput)
            stress::place (buffer, c.channels, n, stress::Placement::everyThirdSample,
                           stress::hostileSamples[(size_t) block % std::size (stress::hostileSamples)].value);

        if (c.reprepareRate > 0.0 && block == numBlocks / 2)
            processor.prepareToPlay (c.reprepareRate, c.preparedBlockSize);

        std::size_t allocations = 0, locks = 0;
        {
            ScopedAllocationCounter allocationCounter;

            // Host automation arrives on the audio thread; JUCE's notification
            // takes its listener locks, so locks are counted for the callback only.
            if (c.automateEverything)
                for (auto* id : parameterIDs)
                    processor.parameters.getParameter (*id)->setValueNotifyingHost (random.nextFloat());

            {
                ScopedLockCounter lockCounter;
                processor.processBlock (buffer, midi);
                locks = lockCounter.getCount();
            }

            allocations = allocationCounter.getCount();
        }

        audit.check (buffer, c.channels, n);
        EXPECT_EQ (allocations, 0u) << "block " << block << " of " << n << " samples";
        EXPECT_EQ (locks, 0u) << "block " << block << " of " << n << " samples";
    }

    EXPECT_TRUE (audit.passed()) << audit.describe();
}

INSTANTIATE_TEST_SUITE_P (Table, RealTime, ::testing::Values (
    RealTimeCase { "MonoOddBlocksAutomated",         44100.0,  17, 1, { 17, 5, 1 },                  true,  false, 0.0 },
    RealTimeCase { "SingleSampleBlocks",             48000.0,   1, 2, { 1 },                         true,  false, 0.0 },
    RealTimeCase { "LongBlocksInSlicesOfOne",        48000.0,   1, 2, { 4096, 3 },                   false, false, 0.0 },
    RealTimeCase { "VaryingLengthsAroundPrepared",   96000.0, 512, 2, { 512, 1, 513, 4096, 100, 511 }, true,  false, 0.0 },
    RealTimeCase { "HostileInput",                   48000.0, 256, 2, { 256, 255 },                  false, true,  0.0 },
    RealTimeCase { "HostileInputMonoAutomated",      22050.0,  64, 1, { 64, 7 },                     true,  true,  0.0 },
    RealTimeCase { "HighRateLargeBlocks",           192000.0, 4096, 2, { 4096 },                     true,  false, 0.0 },
    RealTimeCase { "FirstBlockAfterPreparingAgain",  44100.0, 512, 2, { 512 },                       true,  false, 88200.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The counters themselves: each sees what it is there to see, so a zero above
// means something.
TEST (RealTime, TheCountersNoticeAllocationsAndLocks)
{
    if (! ScopedAllocationCounter::isAvailable() || ! ScopedLockCounter::isAvailable())
        GTEST_SKIP() << "counting is unavailable under sanitizers";

    std::size_t allocations = 0, locks = 0;
    {
        ScopedAllocationCounter allocationCounter;
        ScopedLockCounter lockCounter;

        juce::String text ("made on the heap, ");
        text << juce::String (12345);

        juce::CriticalSection section;
        { const juce::ScopedLock lock (section); }
        std::mutex mutex;
        { const std::lock_guard<std::mutex> guard (mutex); }

        allocations = allocationCounter.getCount();
        locks = lockCounter.getCount();
        EXPECT_EQ (text, "made on the heap, 12345");
    }

    EXPECT_GE (allocations, 1u);
    EXPECT_GE (locks, 2u);

    std::size_t thrown = 0;
    {
        ScopedAllocationCounter allocationCounter;
        try { throw 42; } catch (int) {}
        thrown = allocationCounter.getCount();
    }

    EXPECT_GE (thrown, 1u) << "a throw allocates its exception object";
}
