#include "Analysis.h"

#include "Spectrum.h"

#include <ebur128.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace sorvane::figures
{
    namespace
    {
        double toDecibels (double power)
        {
            return 10.0 * std::log10 (juce::jmax (power, 1.0e-30));
        }

        double bandPower (const std::vector<float>& levels, double sampleRate, double low, double high)
        {
            const auto binHz = sampleRate / (double) ((levels.size() - 1) * 2);
            auto power = 0.0;

            for (size_t bin = 1; bin < levels.size(); ++bin)
            {
                const auto hz = (double) bin * binHz;

                if (hz >= low && hz < high)
                    power += std::pow (10.0, levels[bin] / 10.0);
            }

            return power;
        }
    }

    Measurement Measurement::minus (const Measurement& before) const
    {
        Measurement change;
        change.peak = peak - before.peak;
        change.rms = rms - before.rms;
        change.loudness = loudness - before.loudness;

        for (size_t b = 0; b < band.size(); ++b)
            change.band[b] = band[b] - before.band[b];

        return change;
    }

    std::vector<float> averageSpectrum (const juce::AudioBuffer<float>& audio)
    {
        tools::SpectrumAnalyser analyser (audio.getNumChannels());
        analyser.push (audio, audio.getNumSamples());
        return analyser.levelsInDecibels();
    }

    double kWeightedLevel (const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        // BS.1770: the level in LUFS of a K-weighted mean square.
        constexpr double loudnessOffset = -0.691;

        const auto channels = audio.getNumChannels();
        const auto rate = (unsigned long) sampleRate;

        // libebur128's default channel map takes the first two channels as
        // left and right, whose mean squares BS.1770 adds; a third would be
        // weighed as centre and those after as surround.
        jassert (channels >= 1 && channels <= 2);

        const std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
            ebur128_init ((unsigned int) channels, rate, EBUR128_MODE_M),
            [] (ebur128_state* s) { ebur128_destroy (&s); });

        if (state == nullptr)
            return -std::numeric_limits<double>::infinity();

        // libebur128 measures a window of up to 400 ms back from the last
        // sample it was given; widening that window to a whole clip costs it
        // about a second per second of window. So the clip goes in 400 ms at a
        // time, the filter running on from one piece to the next, and the
        // pieces' mean squares are averaged: one ungated mean square of the
        // whole clip. Windows are whole milliseconds: of a last piece that is
        // not, the first fraction of a millisecond is left out.
        constexpr unsigned long pieceMilliseconds = 400;
        const auto pieceFrames = rate * pieceMilliseconds / 1000;
        std::vector<float> interleaved (pieceFrames * (size_t) channels);
        auto sumOfSquares = 0.0, framesMeasured = 0.0;

        for (int start = 0; start < audio.getNumSamples();)
        {
            const auto count = (int) juce::jmin ((unsigned long) (audio.getNumSamples() - start), pieceFrames);

            for (int channel = 0; channel < channels; ++channel)
                for (int i = 0; i < count; ++i)
                    interleaved[(size_t) (i * channels + channel)] = audio.getSample (channel, start + i);

            ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) count);
            start += count;

            const auto milliseconds = (unsigned long) count * 1000 / rate;
            const auto frames = (double) (rate * milliseconds / 1000);
            auto level = 0.0;

            if (milliseconds > 0 && ebur128_loudness_window (state.get(), milliseconds, &level) == EBUR128_SUCCESS)
            {
                sumOfSquares += std::pow (10.0, (level - loudnessOffset) / 10.0) * frames;
                framesMeasured += frames;
            }
        }

        return framesMeasured > 0.0 ? loudnessOffset + toDecibels (sumOfSquares / framesMeasured)
                                    : -std::numeric_limits<double>::infinity();
    }

    Measurement measure (const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        Measurement result;
        auto peak = 0.0f;
        auto sumOfSquares = 0.0;

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            const auto* samples = audio.getReadPointer (channel);

            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                peak = juce::jmax (peak, std::abs (samples[i]));
                sumOfSquares += (double) samples[i] * samples[i];
            }
        }

        const auto count = (double) audio.getNumSamples();
        const auto channels = (double) audio.getNumChannels();
        result.peak = 20.0 * std::log10 (juce::jmax ((double) peak, 1.0e-15));
        result.rms = toDecibels (sumOfSquares / (count * channels));
        result.loudness = kWeightedLevel (audio, sampleRate);

        const auto spectrum = averageSpectrum (audio);

        for (size_t b = 0; b < bands.size(); ++b)
            result.band[b] = toDecibels (bandPower (spectrum, sampleRate, bands[b].low, bands[b].high));

        return result;
    }

    Curve smoothSpectrum (const std::vector<float>& levels, double sampleRate, double octaveFraction, double lowHz, double highHz,
                          int numPoints)
    {
        Curve curve;
        const auto binHz = sampleRate / (double) ((levels.size() - 1) * 2);
        const auto halfWidth = std::pow (2.0, 0.5 * octaveFraction);

        for (int point = 0; point < numPoints; ++point)
        {
            const auto hz = lowHz * std::pow (highHz / lowHz, point / (double) (numPoints - 1));
            const auto first = juce::jmax (1, (int) std::ceil (hz / halfWidth / binHz));
            const auto last = juce::jmin ((int) levels.size() - 1, (int) std::floor (hz * halfWidth / binHz));
            auto power = 0.0;
            int count = 0;

            for (int bin = first; bin <= last; ++bin, ++count)
                power += std::pow (10.0, levels[(size_t) bin] / 10.0);

            if (count == 0)
            {
                // Narrower than a bin: the level between the two around it.
                const auto position = juce::jlimit (0.0, (double) levels.size() - 1.001, hz / binHz);
                const auto below = (size_t) position;
                const auto fraction = position - (double) below;
                power = std::pow (10.0, (levels[below] + fraction * (levels[below + 1] - levels[below])) / 10.0);
                count = 1;
            }

            curve.hz.push_back (hz);
            curve.decibels.push_back (toDecibels (power / count));
        }

        return curve;
    }

    std::array<double, maxHarmonic + 1> harmonicLevels (const juce::AudioBuffer<float>& audio, int channel, double sampleRate,
                                                        double fundamental)
    {
        constexpr int size = analysisLength;
        jassert (audio.getNumSamples() >= size);

        // Four-term Blackman-Harris: side lobes 92 dB down, main lobe four
        // bins either side of the peak.
        constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
        constexpr int lobe = 4;

        std::vector<float> data ((size_t) size * 2, 0.0f);
        const auto* samples = audio.getReadPointer (channel) + audio.getNumSamples() - size;
        auto windowEnergy = 0.0;

        for (int i = 0; i < size; ++i)
        {
            const auto x = juce::MathConstants<double>::twoPi * i / size;
            const auto w = a0 - a1 * std::cos (x) + a2 * std::cos (2.0 * x) - a3 * std::cos (3.0 * x);
            windowEnergy += w * w;
            data[(size_t) i] = (float) (samples[i] * w);
        }

        juce::dsp::FFT fft (harmonicFftOrder);
        fft.performFrequencyOnlyForwardTransform (data.data(), true);

        // A sine of amplitude A spreads (A/2)^2 * size * windowEnergy over its
        // lobe (Parseval), so A^2 = 4 * lobe power / (size * windowEnergy).
        std::array<double, maxHarmonic + 1> levels {};
        const auto binHz = sampleRate / size;

        for (int h = 1; h <= maxHarmonic; ++h)
        {
            const auto centre = (int) std::lround (h * fundamental / binHz);
            auto power = 0.0;

            for (int bin = centre - lobe; bin <= centre + lobe; ++bin)
                if (bin > 0 && bin < size / 2)
                    power += (double) data[(size_t) bin] * data[(size_t) bin];

            levels[(size_t) h] = toDecibels (4.0 * power / (size * windowEnergy));
        }

        return levels;
    }
}
