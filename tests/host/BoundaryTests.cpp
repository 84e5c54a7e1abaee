// The host boundary, through the built Sorvane.vst3: what a damaged project
// file or a host that breaks the VST3 rules hands the bundle. The wrapper code
// that meets these first runs inside our bundle, so it is tested here, where a
// fault in it would take the host down.

#include "HostFixture.h"
#include "../AllocationCounter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace
{
    using Plugin = juce::AudioPluginInstance;
    using Clock = std::chrono::steady_clock;

    using sorvane::test::loadSorvane;

    const char* const circuitParameters[] { "Drive", "Tone", "Input", "Mix", "Output" };

    std::vector<float> circuitValues (Plugin& plugin)
    {
        std::vector<float> values;

        for (auto* name : circuitParameters)
            values.push_back (sorvane::host::findParameter (plugin, name)->getValue());

        return values;
    }

    float bypassValue (Plugin& plugin)
    {
        auto* bypass = plugin.getBypassParameter();
        return bypass != nullptr ? bypass->getValue() : 0.0f;
    }

    // Every parameter as a host could read it: a number in 0..1, and the
    // bypass switch either on or off.
    ::testing::AssertionResult valuesAreSound (Plugin& plugin)
    {
        for (auto* parameter : plugin.getParameters())
        {
            const auto value = parameter->getValue();

            if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
                return ::testing::AssertionFailure() << parameter->getName (32) << " = " << value;
        }

        const auto bypass = bypassValue (plugin);

        if (bypass != 0.0f && bypass != 1.0f)
            return ::testing::AssertionFailure() << "bypass = " << bypass;

        return ::testing::AssertionSuccess();
    }

    void setCircuit (Plugin& plugin, const std::vector<float>& values, bool bypassed)
    {
        for (size_t i = 0; i < values.size(); ++i)
            sorvane::host::findParameter (plugin, circuitParameters[i])->setValueNotifyingHost (values[i]);

        if (auto* bypass = plugin.getBypassParameter())
            bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    }

    using Bytes = std::vector<unsigned char>;

    Bytes componentState (Plugin& plugin)
    {
        const auto block = sorvane::host::getComponentState (plugin);
        const auto* data = static_cast<const unsigned char*> (block.getData());
        return { data, data + block.getSize() };
    }

    void restore (Plugin& plugin, const Bytes& chunk)
    {
        sorvane::host::setComponentState (plugin, chunk.data(), chunk.size());
    }

    // The wrapper's trailer: [our chunk][8 zero bytes][private data][its
    // 64-bit length][identifier]. Where its length field sits in a chunk.
    constexpr size_t identifierSize = 15;   // "JUCEPrivateData"

    size_t trailerLengthOffset (const Bytes& chunk)   { return chunk.size() - identifierSize - 8; }

    void forgeTrailerLength (Bytes& chunk, juce::uint64 length)
    {
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
        std::memcpy (chunk.data() + trailerLengthOffset (chunk), &littleEndian, 8);
    }

    juce::uint64 trailerLength (const Bytes& chunk)
    {
        juce::uint64 length;
        std::memcpy (&length, chunk.data() + trailerLengthOffset (chunk), 8);
        return juce::ByteOrder::swapIfBigEndian (length);
    }

    //==============================================================================
    class DamagedState : public HostedSorvane
    {
    protected:
        // A starting point unlike every saved state the damage is made from,
        // so that what a restore changed shows. It is set, then saved and
        // restored once, so that the host's copy of each value is the one the
        // plug-in reports after any restore.
        std::vector<float> startValues;

        void start()
        {
            setCircuit (*plugin, { 0.93f, 0.07f, 0.11f, 0.97f, 0.89f }, false);
            restore (*plugin, componentState (*plugin));
            startValues = circuitValues (*plugin);
        }

        // Real saved states: the bundle's own, at several settings, with the
        // bypass switch off and on.
        std::vector<Bytes> savedStates()
        {
            std::vector<Bytes> states;
            juce::Random random (11);

            for (int i = 0; i < 8; ++i)
            {
                std::vector<float> values;

                for (size_t p = 0; p < std::size (circuitParameters); ++p)
                    values.push_back (0.2f + 0.6f * random.nextFloat());

                setCircuit (*plugin, values, i % 2 == 1);
                states.push_back (componentState (*plugin));
            }

            return states;
        }
    };
}

// Damage with a known outcome. Our own part intact: it is applied, whatever
// happened to the wrapper's trailer behind it. Our part damaged: nothing of
// ours changes. The bypass switch is the wrapper's own and follows its trailer.
TEST_F (DamagedState, OurPartDecidesWhateverHappenedToTheTrailer)
{
    const auto saved = savedStates();
    const auto& good = saved[3];   // bypass on
    restore (*plugin, good);
    const auto savedValues = circuitValues (*plugin);
    ASSERT_EQ (bypassValue (*plugin), 1.0f);

    struct Damage
    {
        const char* name;
        std::function<void (Bytes&)> apply;
        bool applied;
    };

    const auto beforeLength = trailerLengthOffset (good);

    const Damage cases[] {
        { "none",                                       [] (Bytes&) {}, true },
        { "trailer length all ones",                    [] (Bytes& c) { forgeTrailerLength (c, ~juce::uint64 {}); }, true },
        { "trailer length 2^63",                        [] (Bytes& c) { forgeTrailerLength (c, juce::uint64 { 1 } << 63); }, true },
        { "trailer length 2^31 - 1",                    [] (Bytes& c) { forgeTrailerLength (c, 0x7fffffff); }, true },
        { "trailer length reaching the chunk's start",  [=] (Bytes& c) { forgeTrailerLength (c, beforeLength); }, true },
        { "trailer length one past the zero bytes",     [=] (Bytes& c) { forgeTrailerLength (c, beforeLength - 7); }, true },
        { "trailer length high bit flipped",            [] (Bytes& c) { c[trailerLengthOffset (c) + 7] ^= 0x80; }, true },
        { "trailer length one too small",               [] (Bytes& c) { forgeTrailerLength (c, trailerLength (c) - 1); }, true },
        { "identifier damaged",                         [] (Bytes& c) { c.back() ^= 0x01; }, true },
        { "trailer cut off",                            [=] (Bytes& c) { c.resize (beforeLength - 8 - trailerLength (c)); }, true },
        { "our identifier damaged",                     [] (Bytes& c) { c[1] ^= 0x04; }, false },
        { "our length zero",                            [] (Bytes& c) { std::memset (c.data() + 4, 0, 4); }, false },
        { "cut inside our text",                        [] (Bytes& c) { c.resize (40); }, false },
        { "only the trailer",                           [=] (Bytes& c) { c.erase (c.begin(), c.begin() + (long) (beforeLength - 8 - trailerLength (c))); }, false },
        { "empty",                                      [] (Bytes& c) { c.clear(); }, false },
    };

    for (const auto& damage : cases)
    {
        SCOPED_TRACE (damage.name);
        auto chunk = good;
        damage.apply (chunk);

        start();
        restore (*plugin, chunk);

        EXPECT_TRUE (valuesAreSound (*plugin));
        EXPECT_EQ (circuitValues (*plugin), damage.applied ? savedValues : startValues);
    }
}

// A finding of the state fuzzer: text that is not UTF-8 (0xC1 starts an
// overlong form). It used to be accepted and then change at every save and
// restore; it must be refused.
TEST_F (DamagedState, TextThatIsNotUtf8IsRefused)
{
    const juce::String finding = "VkMyId4AAAA8P3htbCB2ZXJzaW9uPSIxLjAiIGVuY29kaW5nPSJVVEYtOCI/PiA8UEFSQU1FVEVSUz48UEFSQU0gaWQ9ImRyaXZlIiB2YWx1ZT0iMDUwLjAiLz48UEFSIMGyaWQ9ImlucHV0IiBlPSIyNC4wIi8+PFBBUkFNIGlkPUx0b25lIiB2dWw0MDAwMDE4NzVQQVJBTUVURVJTPjxQQVJBTSBpZD0iZHJpdmUiIHZhbHVlPSIxMDAuMCIvPjxQQVJBTSBpZD0iaW5wTXV0IiB2YWwyNThlYT0iMC4wIi8+PC9QQVJBTUVURVJTPgA=";
    juce::MemoryOutputStream chunk;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (chunk, finding));

    start();
    const auto before = componentState (*plugin);
    sorvane::host::setComponentState (*plugin, chunk.getData(), chunk.getDataSize());

    EXPECT_EQ (circuitValues (*plugin), startValues);
    EXPECT_EQ (componentState (*plugin), before);
}

// Thousands of damaged chunks made from real saved states: bit flips
// anywhere and aimed at the trailer, forged length fields (the trailer's and
// ours), cuts, and random bytes with and without a sound trailer. No crash,
// no hang, every value a host can read stays sound, and what the chunk left
// saves and restores like any other state.
TEST_F (DamagedState, ThousandsOfDamagedChunksNeverTakeTheHostDown)
{
    const auto saved = savedStates();
    auto spare = loadSorvane();
    ASSERT_NE (spare, nullptr);
    std::mt19937_64 random (20261213);
    auto below = [&random] (size_t n) { return (size_t) (random() % std::max<size_t> (n, 1)); };

    enum Kind { flips, trailerFlips, forgedTrailerLength, forgedOurLength, cut, randomBytes, randomWithTrailer, numKinds };
    const char* const kindNames[] { "bit flips", "trailer flips", "trailer length", "our length", "cuts",
                                    "random bytes", "random bytes + trailer" };

    constexpr int chunksPerKind = 600;
    int changed = 0, unchanged = 0;
    double slowestSeconds = 0;
    std::string slowest;
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    plugin->prepareToPlay (48000.0, 512);

    for (int kind = 0; kind < numKinds; ++kind)
    {
        for (int n = 0; n < chunksPerKind; ++n)
        {
            auto chunk = saved[below (saved.size())];
            const auto trailerStart = trailerLengthOffset (chunk) - 8 - trailerLength (chunk);

            switch (kind)
            {
                case flips:
                    for (auto i = 1 + below (8); i > 0; --i)
                        chunk[below (chunk.size())] ^= (unsigned char) (1u << below (8));
                    break;

                case trailerFlips:
                    for (auto i = 1 + below (4); i > 0; --i)
                        chunk[trailerStart + below (chunk.size() - trailerStart)] ^= (unsigned char) (1u << below (8));
                    break;

                case forgedTrailerLength:
                    forgeTrailerLength (chunk, below (4) == 0 ? (juce::uint64) random()
                                                              : (juce::uint64) below (chunk.size() + 64));
                    break;

                case forgedOurLength:
                {
                    const auto length = below (2) == 0 ? (juce::uint32) random() : (juce::uint32) below (chunk.size() + 64);
                    std::memcpy (chunk.data() + 4, &length, 4);
                    break;
                }

                case cut:
                    if (below (2) == 0)
                        chunk.resize (below (chunk.size()));
                    else
                    {
                        const auto from = below (chunk.size());
                        chunk.erase (chunk.begin() + (long) from, chunk.begin() + (long) (from + below (chunk.size() - from)));
                    }
                    break;

                case randomBytes:
                case randomWithTrailer:
                {
                    Bytes noise (below (600));

                    for (auto& b : noise)
                        b = (unsigned char) random();

                    if (kind == randomWithTrailer)
                        noise.insert (noise.end(), chunk.begin() + (long) trailerStart, chunk.end());

                    chunk = noise;
                    break;
                }

                default: break;
            }

            start();
            const auto began = Clock::now();
            restore (*plugin, chunk);
            const auto seconds = std::chrono::duration<double> (Clock::now() - began).count();

            if (seconds > slowestSeconds)
            {
                slowestSeconds = seconds;
                slowest = std::string (kindNames[kind]) + " #" + std::to_string (n);
            }

            ASSERT_TRUE (valuesAreSound (*plugin)) << kindNames[kind] << " #" << n;

            if (circuitValues (*plugin) == startValues && bypassValue (*plugin) == 0.0f)
                ++unchanged;
            else
                ++changed;

            // Whatever the chunk left is a state like any other: saved and
            // restored elsewhere, it gives the same values.
            restore (*spare, componentState (*plugin));
            ASSERT_EQ (circuitValues (*spare), circuitValues (*plugin)) << kindNames[kind] << " #" << n;
            ASSERT_EQ (bypassValue (*spare), bypassValue (*plugin)) << kindNames[kind] << " #" << n;

            // Now and then a block of audio on what the chunk left.
            if (n % 50 == 0)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        audio.setSample (ch, i, 0.5f * std::sin (0.07f * (float) i));

                plugin->processBlock (audio, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_TRUE (std::isfinite (audio.getSample (ch, i)) && std::abs (audio.getSample (ch, i)) <= 1.0f);
            }
        }
    }

    // A restore is a few XML and base64 passes over a few hundred bytes; a
    // second means the wrapper or our parser went round on a damaged count.
    EXPECT_LT (slowestSeconds, 1.0) << "slowest: " << slowest;
    EXPECT_GT (changed, 0);
    EXPECT_GT (unchanged, 0);

    std::cout << "[ chunks ] " << numKinds * chunksPerKind << " damaged chunks restored: " << changed
              << " changed the settings, " << unchanged << " left them as they were; slowest restore "
              << slowestSeconds * 1000.0 << " ms (" << slowest << ")" << std::endl;
}

//==============================================================================
namespace
{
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
