#pragma once

#include "ProcessorHelpers.h"
#include "Settings.h"

#include <gtest/gtest.h>

namespace testing_helpers
{
    // A processor laid out for mono or stereo and prepared, and a way to run
    // a block through it.
    struct Prepared
    {
        explicit Prepared (double rate = 48000.0, int blockSize = 512, int channels = 2)
        {
            EXPECT_TRUE (setChannels (processor, channels)) << channels << " channel(s) refused";
            processor.prepareToPlay (rate, blockSize);
        }

        void run (juce::AudioBuffer<float>& buffer)
        {
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        }

        SorvaneAudioProcessor processor;
    };

    // Every parameter to its value in `settings`, as a host sets them.
    inline void setParameters (SorvaneAudioProcessor& processor, const sorvane::tools::Settings& settings)
    {
        for (std::size_t i = 0; i < std::size (parameterIDs); ++i)
            setParameter (processor, *parameterIDs[i], settings[i]);
    }

    // Numbers as a broken host or a damaged file may give them as text.
    inline const char* const hostileNumbers[] { "nan", "NaN", "-nan", "+nan", "inf", "-inf", "1e39", "-1e39", "1e-45", "", "x" };

    inline void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random, float amplitude)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    }

    inline void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate,
                          float amplitude, int startSample = 0)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency
                                                                       * (startSample + i) / sampleRate));
    }
}
