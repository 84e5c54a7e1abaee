#pragma once

// A WAV file's samples as floats, one vector a channel: what the host-level
// tests compare the renders of command-line hosts (lv2apply, Ardour) with.
// Empty if the file cannot be read.

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace wavreading
{
    inline std::vector<std::vector<float>> readWav (const std::filesystem::path& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (juce::File (file.string())), true));

        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        std::vector<std::vector<float>> result;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            result.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());

        return result;
    }
}
