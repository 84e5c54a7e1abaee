#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace sorvane::tools
{
    // Long-term average spectrum: Hann-windowed frames with half overlap, the
    // power of every frame and channel averaged. Levels are in dBFS, scaled so
    // that a full-scale sine reads 0 dB at its frequency.
    class SpectrumAnalyser
    {
    public:
        static constexpr int fftOrder = 13;
        static constexpr int fftSize = 1 << fftOrder;

        explicit SpectrumAnalyser (int numChannels);

        // Allocates nothing: frames are analysed in place as they fill up.
        void push (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

        // fftSize / 2 + 1 levels, bin k at k * sampleRate / fftSize. A signal
        // shorter than one frame is analysed as one zero-padded frame.
        std::vector<float> levelsInDecibels();

    private:
        void analyseFrame (int channel) noexcept;

        juce::dsp::FFT fft { fftOrder };
        juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false };
        float windowSum = 0.0f;

        juce::AudioBuffer<float> frames;    // one frame being filled per channel
        std::vector<float> scratch;         // the FFT works in place on 2 * fftSize floats
        std::vector<double> powerSum;
        int fill = 0;
        juce::int64 framesAnalysed = 0;
    };

    struct SpectrumChart
    {
        juce::String title, subtitle;
        double sampleRate = 44100.0;
        std::vector<float> input, output;   // from SpectrumAnalyser
        int width = 1200, height = 600;
    };

    // Both spectra on one chart: log frequency from 20 Hz to Nyquist, level in
    // dBFS, labelled axes and a legend.
    juce::Image drawSpectrumChart (const SpectrumChart& chart);
}
