#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace testing_helpers
{
    // Sets a parameter the way a host does: normalised value, with notification.
    inline void setParameter (SorvaneAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    inline float getParameter (SorvaneAudioProcessor& processor, const juce::String& id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    // The value of a parameter that the next block will run on.
    inline float heardByTheNextBlock (SorvaneAudioProcessor& processor, const juce::String& id)
    {
        processor.updateParameters();
        const auto& v = processor.valuesInUse();
        return id == driveID ? v.drive : id == toneID ? v.tone : id == inputID ? v.input : id == mixID ? v.mix : v.output;
    }

    inline juce::MemoryBlock saveState (SorvaneAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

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
