// The host boundary, through the built Sorvane.vst3: what a host that breaks
// the VST3 rules hands the bundle, blocks longer than it announced and an
// absurd announced maximum. The wrapper code that meets these first runs
// inside our bundle, so it is tested here, where a fault in it would take the
// host down. A damaged saved state is host/HostedStateTests.cpp's.

#include "HostFixture.h"
#include "../AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <vector>

namespace
{
    using Plugin = juce::AudioPluginInstance;
    using sorvane::test::loadSorvane;

    struct LongBlockCase
    {
        int preparedSize, factor, channels;

        friend void PrintTo (const LongBlockCase& c, std::ostream* os)
        {
            *os << c.factor << " x " << c.preparedSize << ", " << c.channels << " channel(s)";
        }
    };

    std::unique_ptr<Plugin> loadPrepared (int blockSize, int channels)
    {
        auto plugin = loadSorvane (48000.0, blockSize);

        if (plugin == nullptr)
            return nullptr;

        EXPECT_TRUE (sorvane::host::setChannels (*plugin, channels));

        sorvane::host::findParameter (*plugin, "Drive")->setValueNotifyingHost (0.9f);
        sorvane::host::findParameter (*plugin, "Mix")->setValueNotifyingHost (1.0f);
        plugin->prepareToPlay (48000.0, blockSize);
        return plugin;
    }

    // `length` samples of the same material for every run: noise and a sine.
    juce::AudioBuffer<float> material (int channels, int length)
    {
        juce::AudioBuffer<float> audio (channels, length);
        juce::Random random (5);

        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < channels; ++ch)
                audio.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f)
                                            + 0.4f * std::sin (0.031f * (float) (i + 17 * ch)));

        return audio;
    }

    // The whole buffer through the plug-in in blocks of `blockSize`.
    void processInBlocks (Plugin& plugin, juce::AudioBuffer<float>& audio, int blockSize)
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const auto n = std::min (blockSize, audio.getNumSamples() - start);
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
            plugin.processBlock (block, midi);
        }
    }

    class LongBlocks : public ::testing::TestWithParam<LongBlockCase> {};
}

// VST3 forbids a block longer than the host announced, but a buggy host may
// send one. It must go through without a fault and sound exactly as the same
// audio sent in blocks of the announced size.
TEST_P (LongBlocks, SoundExactlyAsTheAnnouncedSize)
{
    const auto [preparedSize, factor, channels] = GetParam();
    auto reference = loadPrepared (preparedSize, channels);
    auto underTest = loadPrepared (preparedSize, channels);
    ASSERT_TRUE (reference != nullptr && underTest != nullptr);

    const auto length = preparedSize * factor * std::max (1, 4096 / (preparedSize * factor)) + preparedSize * factor / 2;
    auto expected = material (channels, length);
    auto actual = expected;

    processInBlocks (*reference, expected, preparedSize);
    processInBlocks (*underTest, actual, preparedSize * factor);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* e = expected.getReadPointer (ch);
        const auto* a = actual.getReadPointer (ch);
        const auto mismatch = std::mismatch (e, e + length, a);
        ASSERT_EQ (mismatch.first, e + length) << "channel " << ch << " differs first at sample " << (mismatch.first - e)
                                                << ": " << *mismatch.first << " against " << *mismatch.second;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, LongBlocks, ::testing::ValuesIn ([]
    {
        std::vector<LongBlockCase> cases;

        for (int prepared : { 1, 64, 512 })
            for (int factor : { 2, 4, 8 })
                for (int channels : { 1, 2 })
                    cases.push_back ({ prepared, factor, channels });

        return cases;
    }()),
    [] (const auto& info)
    {
        return std::to_string (info.param.factor) + "x" + std::to_string (info.param.preparedSize)
             + (info.param.channels == 1 ? "_Mono" : "_Stereo");
    });

//==============================================================================
// A host may announce any maximum block length, and some announce far more
// than they will ever send. What the bundle takes from the heap to prepare,
// its VST3 wrapper included, must not follow that word: announcing 2^22 frames
// costs no more than announcing 8192. A block longer than that still goes
// through whole and sounds, bit for bit, as the same block does through an
// instance prepared for 512 frames, which takes it in slices of its own.
namespace
{
    struct HugeAnnouncementCase
    {
        int channels, blockLength;

        friend void PrintTo (const HugeAnnouncementCase& c, std::ostream* os)
        {
            *os << c.channels << " channel(s), a block of " << c.blockLength;
        }
    };

    class HugeAnnouncedBlock : public ::testing::TestWithParam<HugeAnnouncementCase> {};

    // Laid out and prepared for `announced` frames; the bytes the preparation
    // asked the heap for, when this build can count them.
    std::unique_ptr<Plugin> preparedFor (int announced, int channels, std::optional<size_t>& bytes)
    {
        auto plugin = loadSorvane();

        if (plugin == nullptr)
            return nullptr;

        EXPECT_TRUE (sorvane::host::setChannels (*plugin, channels));
        sorvane::host::findParameter (*plugin, "Drive")->setValueNotifyingHost (0.9f);
        sorvane::host::findParameter (*plugin, "Mix")->setValueNotifyingHost (1.0f);

        ScopedAllocationCounter counter;
        plugin->prepareToPlay (48000.0, announced);

        if (ScopedAllocationCounter::isAvailable())
            bytes = counter.getBytes();

        return plugin;
    }
}

TEST_P (HugeAnnouncedBlock, PreparationTakesNoMoreAndTheSoundIsTheSame)
{
    const auto [channels, blockLength] = GetParam();
    std::optional<size_t> hugeBytes, ordinaryBytes, unused;
    auto huge = preparedFor (1 << 22, channels, hugeBytes);
    auto ordinary = preparedFor (8192, channels, ordinaryBytes);
    auto small = preparedFor (512, channels, unused);
    ASSERT_TRUE (huge != nullptr && ordinary != nullptr && small != nullptr);

    if (hugeBytes.has_value() && ordinaryBytes.has_value())
    {
        EXPECT_LE (*hugeBytes, *ordinaryBytes + (1u << 20))
            << "preparing for 2^22 frames took " << *hugeBytes << " bytes, for 8192 " << *ordinaryBytes;

        std::cout << "[ memory ] " << channels << " channel(s): preparing for 2^22 frames took " << *hugeBytes
                  << " bytes, for 8192 frames " << *ordinaryBytes << std::endl;
    }

    auto expected = material (channels, blockLength);
    auto actual = expected;
    juce::MidiBuffer midi;
    small->processBlock (expected, midi);
    huge->processBlock (actual, midi);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* e = expected.getReadPointer (ch);
        const auto* a = actual.getReadPointer (ch);
        const auto mismatch = std::mismatch (e, e + blockLength, a);
        ASSERT_EQ (mismatch.first, e + blockLength) << "channel " << ch << " differs first at sample " << (mismatch.first - e)
                                                     << ": " << *mismatch.first << " against " << *mismatch.second;
    }

    EXPECT_GT (actual.getMagnitude (0, blockLength), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Table, HugeAnnouncedBlock, ::testing::Values (
    HugeAnnouncementCase { 1, 3 * 8192 + 1000 },
    HugeAnnouncementCase { 2, 3 * 8192 + 1000 },
    HugeAnnouncementCase { 2, 65536 }),
    [] (const auto& info) { return (info.param.channels == 1 ? "Mono" : "Stereo") + std::to_string (info.param.blockLength); });
