#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace sorvane::figures
{
    // The bands whose level change says what the exciter did.
    struct Band
    {
        const char* name;
        double low, high;   // Hz
    };

    inline constexpr std::array<Band, 4> bands {{
        { "0.5-2 kHz", 500.0, 2000.0 },
        { "2-5 kHz", 2000.0, 5000.0 },
        { "5-20 kHz", 5000.0, 20000.0 },
        { "10-20 kHz", 10000.0, 20000.0 },   // the top of the one before
    }};

    inline constexpr size_t presenceBand = 1, airBand = 2, topBand = 3;

    // Levels of a whole clip in dB, over all its channels.
    struct Measurement
    {
        double peak = 0.0;       // dBFS, sample peak
        double rms = 0.0;        // dBFS
        double loudness = 0.0;   // K-weighted mean square (ITU-R BS.1770 filter, no gating), dB
        std::array<double, bands.size()> band {};   // power in each band from the long-term spectrum, dB

        // What changed from before to this, each field in dB.
        Measurement minus (const Measurement& before) const;
    };

    Measurement measure (const juce::AudioBuffer<float>& audio, double sampleRate);

    // The K-weighted level of a mono or stereo clip over its whole length,
    // without gating, in LUFS: ITU-R BS.1770's filter and channel sum, so a
    // full-scale 997 Hz sine in one channel reads -3.01.
    double kWeightedLevel (const juce::AudioBuffer<float>& audio, double sampleRate);

    // Long-term average spectrum (Hann, 8192 points, half overlap, the
    // channels' power averaged), dBFS per bin, a full-scale sine at 0 dB.
    std::vector<float> averageSpectrum (const juce::AudioBuffer<float>& audio);

    // That spectrum smoothed over a sliding fraction of an octave (its power
    // averaged), at points spaced evenly in log frequency from lowHz to highHz.
    struct Curve
    {
        std::vector<double> hz, decibels;
    };

    Curve smoothSpectrum (const std::vector<float>& levels, double sampleRate, double octaveFraction, double lowHz, double highHz,
                          int numPoints);

    // Harmonics of a steady sine in one channel: the level (dBFS, a
    // full-scale sine at 0 dB) of the fundamental and each multiple up to
    // maxHarmonic, from one Blackman-Harris-windowed FFT of analysisLength
    // samples at the end of the buffer. Each level is the power summed over
    // the window's main lobe, so it does not depend on where the harmonic
    // falls between bins. Element 0 is unused.
    inline constexpr int harmonicFftOrder = 16;
    inline constexpr int analysisLength = 1 << harmonicFftOrder;
    inline constexpr int maxHarmonic = 7;

    std::array<double, maxHarmonic + 1> harmonicLevels (const juce::AudioBuffer<float>& audio, int channel, double sampleRate,
                                                        double fundamental);
}
