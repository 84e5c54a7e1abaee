// The signals of the cross-processor checks, and the comparison of renders.
//
//     sorvane_test_audio write DIR       the signals below, as 32-bit float WAV files
//     sorvane_test_audio compare A B     whether two WAV files hold the same samples,
//                                        bit for bit; says where they first differ
//
// The signals are the harder cases for a port: full-scale noise, a sweep that
// climbs past full scale, bursts whose tails decay into silence, and single
// samples at the edges of the float range (subnormals, the smallest normal,
// huge values, infinities, NaN).

#include "WavFile.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

namespace
{
    using crossarch::Audio;

    constexpr double twoPi = 6.283185307179586;

    // A fixed generator, so that every run writes the same files.
    struct Noise
    {
        float next() noexcept
        {
            state = state * 1664525u + 1013904223u;
            return (float) (state >> 8) / (float) (1u << 23) - 1.0f;
        }

        std::uint32_t state = 12345u;
    };

    Audio make (double rate, int channels, double seconds, const std::function<float (int, size_t)>& sample)
    {
        Audio audio { rate, std::vector<std::vector<float>> ((size_t) channels, std::vector<float> ((size_t) (rate * seconds))) };

        for (size_t i = 0; i < audio.length(); ++i)
            for (int c = 0; c < channels; ++c)
                audio.channels[(size_t) c][i] = sample (c, i);

        return audio;
    }

    Audio fullScaleNoise()
    {
        Noise noise;
        return make (48000.0, 2, 2.0, [&] (int, size_t) { return noise.next(); });
    }

    // 20 Hz to 20 kHz, from -40 dBFS to +12 dBFS: the input clip at the end.
    Audio hotSweep()
    {
        constexpr double rate = 44100.0, seconds = 3.0, low = 20.0, high = 20000.0;
        const auto rise = std::log (high / low);

        return make (rate, 2, seconds, [&] (int channel, size_t i)
        {
            const auto t = (double) i / rate;
            const auto phase = twoPi * low * seconds / rise * (std::exp (rise * t / seconds) - 1.0);
            const auto level = std::pow (10.0, (-40.0 + 52.0 * t / seconds) / 20.0);
            return (float) (level * std::sin (phase + channel * 0.5));
        });
    }

    // 3 kHz bursts at rising levels, each followed by silence that the
    // filters and the limiter's envelope decay into.
    Audio burstsIntoSilence()
    {
        constexpr double rate = 96000.0;
        constexpr double levels[] { -60.0, -40.0, -20.0, -6.0, 0.0 };
        const auto period = (size_t) (0.2 * rate), burst = (size_t) (0.05 * rate);

        return make (rate, 1, 1.0, [&] (int, size_t i)
        {
            const auto slot = i / period;

            if (slot >= std::size (levels) || i % period >= burst)
                return 0.0f;

            return (float) (std::pow (10.0, levels[slot] / 20.0) * std::sin (twoPi * 3000.0 * (double) i / rate));
        });
    }

    // Quiet noise with single samples at the edges of the float range, an
    // impulse train and a stretch at the Nyquist frequency.
    Audio floatEdges()
    {
        constexpr float edges[] { FLT_TRUE_MIN, -FLT_TRUE_MIN, 1e-40f, -1e-40f, FLT_MIN, -FLT_MIN, 1.0000001f * FLT_MIN,
                                  1e30f, -1e30f, FLT_MAX, std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                  1.0f, -1.0f, 0.0f, -0.0f };
        Noise noise;

        return make (48000.0, 2, 1.0, [&] (int channel, size_t i)
        {
            const auto quiet = 0.01f * noise.next();

            if (i % 997 == 0)
                return edges[(i / 997 + (size_t) channel) % std::size (edges)];

            if (i % 4801 == 0)
                return 1.0f;

            if (i >= 36000 && i < 38000)
                return i % 2 == 0 ? 0.9f : -0.9f;

            return quiet;
        });
    }

    int write (const std::string& folder)
    {
        const std::pair<const char*, Audio> signals[] {
            { "noise-full-scale.wav", fullScaleNoise() },
            { "sweep-past-full-scale.wav", hotSweep() },
            { "bursts-into-silence-mono.wav", burstsIntoSilence() },
            { "float-edges.wav", floatEdges() },
        };

        for (const auto& [name, audio] : signals)
        {
            std::string error;

            if (! crossarch::writeFloatWav (folder + "/" + name, audio, error))
            {
                std::fprintf (stderr, "sorvane_test_audio: %s\n", error.c_str());
                return 1;
            }
        }

        return 0;
    }

    std::uint32_t bitsOf (float x)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return bits;
    }

    int compare (const std::string& first, const std::string& second)
    {
        Audio a, b;
        std::string error;

        if (! crossarch::readWav (first, a, error) || ! crossarch::readWav (second, b, error))
        {
            std::fprintf (stderr, "sorvane_test_audio: %s\n", error.c_str());
            return 2;
        }

        if (a.sampleRate != b.sampleRate || a.channels.size() != b.channels.size() || a.length() != b.length())
        {
            std::printf ("differ: %g Hz, %zu channels, %zu frames against %g Hz, %zu channels, %zu frames\n",
                         a.sampleRate, a.channels.size(), a.length(), b.sampleRate, b.channels.size(), b.length());
            return 1;
        }

        for (size_t i = 0; i < a.length(); ++i)
        {
            for (size_t c = 0; c < a.channels.size(); ++c)
            {
                const auto x = a.channels[c][i], y = b.channels[c][i];

                if (bitsOf (x) != bitsOf (y))
                {
                    std::printf ("differ: first at frame %zu, channel %zu: %.9g (0x%08x) against %.9g (0x%08x)\n",
                                 i, c, (double) x, bitsOf (x), (double) y, bitsOf (y));
                    return 1;
                }
            }
        }

        std::printf ("identical: %zu frames of %zu channels\n", a.length(), a.channels.size());
        return 0;
    }
}

int main (int argc, char* argv[])
{
    if (argc == 3 && std::strcmp (argv[1], "write") == 0)
        return write (argv[2]);

    if (argc == 4 && std::strcmp (argv[1], "compare") == 0)
        return compare (argv[2], argv[3]);

    std::fprintf (stderr, "usage: %s write DIR\n       %s compare A.wav B.wav\n", argv[0], argv[0]);
    return 2;
}
