// The K-weighted level that the factory presets were chosen by, against what
// ITU-R BS.1770 says a sine reads: a full-scale 997 Hz sine in one channel
// reads -3.01 LUFS, the channels' mean squares add, and here the level is one
// mean square over the whole clip, with no gating and no shorter window.
#include "Analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    constexpr double silent = -std::numeric_limits<double>::infinity();
    constexpr double fullScaleInOneChannel = -3.01;   // LUFS, as BS.1770 gives it

    struct LoudnessCase
    {
        const char* name;
        double sampleRate;
        int channels;
        double left, right;        // 997 Hz sine in each channel, dBFS; right unused for mono
        double seconds;            // of the clip
        double soundingFraction;   // the sine plays from the start for this much of the clip, then silence
        double expected;           // LUFS
    };

    const LoudnessCase loudnessCases[] {
        { "FullScaleMono",         48000.0, 1,   0.0, silent, 4.0, 1.0,  fullScaleInOneChannel },
        { "Minus20Mono",           48000.0, 1, -20.0, silent, 4.0, 1.0,  fullScaleInOneChannel - 20.0 },
        { "Minus20MonoAt44k1",     44100.0, 1, -20.0, silent, 4.0, 1.0,  fullScaleInOneChannel - 20.0 },
        { "Minus20MonoAt96k",      96000.0, 1, -20.0, silent, 4.0, 1.0,  fullScaleInOneChannel - 20.0 },
        { "LeftOnlyOfStereo",      48000.0, 2, -20.0, silent, 4.0, 1.0,  fullScaleInOneChannel - 20.0 },
        { "RightOnlyOfStereo",     48000.0, 2, silent, -20.0, 4.0, 1.0,  fullScaleInOneChannel - 20.0 },
        { "BothChannelsAdd",       48000.0, 2, -20.0, -20.0,  4.0, 1.0,  fullScaleInOneChannel - 20.0 + 10.0 * std::log10 (2.0) },
        { "BothChannelsAtMinus23", 48000.0, 2, -23.0, -23.0,  4.0, 1.0,  -23.0 },

        // Whole clip, ungated: the silence counts. Gating would read the
        // sounding part alone, and a 400 ms window at the end only silence.
        { "SilentSecondHalf",      48000.0, 1, -20.0, silent, 4.0, 0.5,  fullScaleInOneChannel - 20.0 + 10.0 * std::log10 (0.5) },
        { "SoundingFirstQuarter",  44100.0, 2, -20.0, -20.0,  4.0, 0.25, fullScaleInOneChannel - 20.0 + 10.0 * std::log10 (2.0 * 0.25) },

        // Not a whole number of 400 ms pieces: the short last one, silent
        // here, counts for its length.
        { "SilentShortLastPiece",  48000.0, 1, -20.0, silent, 0.5, 0.8,  fullScaleInOneChannel - 20.0 + 10.0 * std::log10 (0.8) },
        { "OddLength",             44100.0, 2, -20.0, silent, 1.2345, 1.0, fullScaleInOneChannel - 20.0 },
    };

    // Names the case in gtest's messages, in place of its bytes.
    void PrintTo (const LoudnessCase& c, std::ostream* out)
    {
        *out << c.name;
    }

    juce::AudioBuffer<float> sineClip (const LoudnessCase& c)
    {
        juce::AudioBuffer<float> clip (c.channels, (int) std::lround (c.seconds * c.sampleRate));
        clip.clear();
        const auto sounding = (int) std::lround (c.soundingFraction * clip.getNumSamples());

        for (int channel = 0; channel < c.channels; ++channel)
        {
            const auto amplitude = std::pow (10.0, (channel == 0 ? c.left : c.right) / 20.0);

            for (int i = 0; i < sounding; ++i)
                clip.setSample (channel, i, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * 997.0 * i / c.sampleRate)));
        }

        return clip;
    }
}

class Loudness : public ::testing::TestWithParam<LoudnessCase> {};

TEST_P (Loudness, ReadsAsBs1770SaysASineDoes)
{
    const auto& c = GetParam();

    // BS.1770 gives its filter at 48 kHz, where it reads a 997 Hz sine
    // within 0.001 dB of the rounded -3.01; designed for other rates from the
    // same analog prototype, it reads it within 0.02 dB up to 96 kHz.
    EXPECT_NEAR (sorvane::figures::kWeightedLevel (sineClip (c), c.sampleRate), c.expected, 0.025);
}

INSTANTIATE_TEST_SUITE_P (Sines, Loudness, ::testing::ValuesIn (loudnessCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The preset table's K-weighted column is what a setting changes: processed
// minus dry. A level change of the whole clip must show as just that.
TEST (Loudness, ChangeIsTheGainApplied)
{
    const LoudnessCase dry { "", 48000.0, 2, -18.0, -24.0, 2.0, 1.0, 0.0 };
    auto louder = sineClip (dry);
    const auto before = sorvane::figures::measure (louder, dry.sampleRate);
    louder.applyGain (juce::Decibels::decibelsToGain (3.5f));

    const auto change = sorvane::figures::measure (louder, dry.sampleRate).minus (before);
    EXPECT_NEAR (change.loudness, 3.5, 1.0e-3);
    EXPECT_NEAR (change.rms, 3.5, 1.0e-3);
}
