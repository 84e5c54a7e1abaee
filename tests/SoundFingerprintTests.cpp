// The sound, pinned: a table of renders through the whole processor, each
// reduced to a 64-bit fingerprint of every output sample's bit pattern. Every
// vector path this processor has must give exactly the recorded fingerprint,
// so a change to the engine, its stages or its maths that moves a single bit
// of output anywhere fails here. The fingerprints were recorded from the
// plug-in as released; a change that is meant to alter the sound has to
// record them again, on purpose.

#include "TestHelpers.h"

#include <cstdint>
#include <cstring>
#include <string_view>

using namespace testing_helpers;

namespace
{
    using sorvane::tools::Settings;

    struct RenderCase
    {
        const char* name;
        double rate;
        int channels;
        int blockSize;
        Settings settings;
        bool automated;          // drive, tone and mix move every few blocks
        std::uint64_t fingerprint;
        friend void PrintTo (const RenderCase& c, std::ostream* os)   { *os << c.name; }
    };

    const Settings defaults;

    // FNV-1a over the bit patterns, channel by channel within each sample.
    struct Fingerprint
    {
        void add (float x) noexcept
        {
            std::uint32_t bits;
            std::memcpy (&bits, &x, sizeof bits);

            for (int byte = 0; byte < 4; ++byte)
            {
                value ^= (bits >> (8 * byte)) & 0xffu;
                value *= 0x100000001b3ull;
            }
        }

        std::uint64_t value = 0xcbf29ce484222325ull;
    };

    // A third of a second of noise under a 1 kHz tone, with a burst at full
    // scale and a stretch of silence, so the clips, the glides, the limiter's
    // envelope and the decaying filter states all take part.
    std::uint64_t render (const RenderCase& c, sorvane::MathsPath path)
    {
        SorvaneAudioProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));

        setParameters (processor, c.settings);

        processor.prepareToPlay (c.rate, c.blockSize);
        processor.engine.setMathsPath (path);

        const auto totalSamples = (int) (c.rate / 3.0);
        juce::Random random (1234);
        juce::AudioBuffer<float> buffer (c.channels, c.blockSize);
        juce::MidiBuffer midi;
        Fingerprint fingerprint;
        int block = 0;

        for (int start = 0; start < totalSamples; start += c.blockSize, ++block)
        {
            const auto n = juce::jmin (c.blockSize, totalSamples - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), c.channels, n);

            for (int ch = 0; ch < c.channels; ++ch)
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto t = (double) (start + i) / c.rate;
                    const auto tone = 0.3 * std::sin (juce::MathConstants<double>::twoPi * (1000.0 + 250.0 * ch) * t);
                    const auto noise = 0.2f * (2.0f * random.nextFloat() - 1.0f);
                    const auto section = (start + i) * 12 / totalSamples;
                    const auto gain = section == 5 ? 4.0f : section >= 9 ? 0.0f : 1.0f;
                    view.setSample (ch, i, gain * ((float) tone + noise));
                }
            }

            if (c.automated && block % 5 == 4)
            {
                setParameter (processor, driveID, (float) ((block * 37) % 101));
                setParameter (processor, toneID, (float) ((block * 53) % 101));
                setParameter (processor, mixID, (float) ((block * 29) % 101));
            }

            processor.processBlock (view, midi);

            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < c.channels; ++ch)
                    fingerprint.add (view.getSample (ch, i));
        }

        return fingerprint.value;
    }

    class SoundFingerprint : public ::testing::TestWithParam<RenderCase> {};

    // The Windows build's own output where it is not Linux's. While Drive,
    // Tone, Mix, Input or Output glide, their coefficients come from powf, and
    // MinGW's powf rounds through double precision where glibc's does not, so a
    // handful of the many values a glide passes through land one float apart.
    std::uint64_t expectedFingerprint (const RenderCase& c)
    {
       #if defined (_WIN32)
        if (std::string_view (c.name) == "Automated88200Mono128")
            return 0xc2778a9f90e1ef9cull;
       #endif
        return c.fingerprint;
    }
}

TEST_P (SoundFingerprint, EveryVectorPathRendersTheRecordedOutput)
{
    const auto& c = GetParam();
    int pathsRun = 0;

    for (auto path : { sorvane::MathsPath::reference, sorvane::MathsPath::sse2,
                       sorvane::MathsPath::avx2, sorvane::MathsPath::avx512, sorvane::MathsPath::neon })
    {
        if (! sorvane::isAvailable (path))
            continue;

        EXPECT_EQ (render (c, path), expectedFingerprint (c)) << "maths path " << (int) path
            << ", fingerprint 0x" << std::hex << render (c, path);
        ++pathsRun;
    }

    EXPECT_GE (pathsRun, 2);   // the reference and at least SSE2 on any x86-64, NEON on any AArch64
}

INSTANTIATE_TEST_SUITE_P (Table, SoundFingerprint, ::testing::Values (
    RenderCase { "Defaults44100Stereo512",        44100.0, 2, 512,  defaults,                                false, 0x977a9c51fb609ee2ull },
    RenderCase { "Defaults48000Mono64",           48000.0, 1, 64,   defaults,                                false, 0x4bf888314a6ae0e1ull },
    RenderCase { "HotAndBright96000Stereo2048",   96000.0, 2, 2048, { 100.0f, 100.0f, 12.0f, 100.0f, 6.0f }, false, 0x014c60b61413e7e8ull },
    RenderCase { "GentleAndDark22050Stereo17",    22050.0, 2, 17,   { 0.0f, 0.0f, -12.0f, 25.0f, -6.0f },    false, 0x84966292dfb8dce1ull },
    RenderCase { "Automated48000Stereo1",         48000.0, 2, 1,    defaults,                                true,  0xdaa3cbd8db98e82cull },
    RenderCase { "Automated44100Stereo333",       44100.0, 2, 333,  { 85.0f, 95.0f, 3.0f, 70.0f, -3.0f },    true,  0xc3391958bc20ef57ull },
    RenderCase { "Automated88200Mono128",         88200.0, 1, 128,  { 30.0f, 50.0f, 24.0f, 100.0f, 0.0f },   true,  0xe043dcf758223998ull },
    RenderCase { "LowRate12000Stereo256",         12000.0, 2, 256,  defaults,                                false, 0x96b3b840c8fcc6c0ull },
    RenderCase { "HighRate192000Stereo4096",     192000.0, 2, 4096, { 70.0f, 20.0f, 0.0f, 60.0f, -24.0f },   true,  0x343a5173123bb3e9ull },
    RenderCase { "Automated48000Mono1",           48000.0, 1, 1,    defaults,                                true,  0x355fa3d245006a4eull },
    RenderCase { "GentleAndDark22050Mono17",      22050.0, 1, 17,   { 0.0f, 0.0f, -12.0f, 25.0f, -6.0f },    false, 0xb1c2a351c65d1c37ull },
    RenderCase { "Automated44100Mono333",         44100.0, 1, 333,  { 85.0f, 95.0f, 3.0f, 70.0f, -3.0f },    true,  0x5315ee91892a92c4ull }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
