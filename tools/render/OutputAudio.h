#pragma once

#include "InputAudio.h"
#include "PendingFile.h"

namespace sorvane::render
{
    // Where a render goes: the input's format and bit depth, or a float WAV.
    struct OutputAudio
    {
        explicit OutputAudio (const juce::File& target) : file (target) {}

        PendingFile file;
        juce::WavAudioFormat floatWav;
        juce::AudioFormat* format = nullptr;        // the input's, or floatWav
        juce::String formatName;
        int bits = 0;
        std::unique_ptr<juce::AudioFormatWriter> writer;

        JUCE_DECLARE_NON_COPYABLE (OutputAudio)
    };

    // Picks the output's format and depth; a target named for another format
    // is a usage error.
    Outcome chooseOutputFormat (const InputAudio& input, bool writeFloat, OutputAudio& output);

    // Creates the temporary file and the writer on it.
    Outcome openWriter (const InputAudio& input, OutputAudio& output);

    // Closes the writer and reads the file back: a header or a tail that did
    // not make it to disk shows up here rather than as a broken file later.
    Outcome closeWriter (const InputAudio& input, OutputAudio& output);
}
