#pragma once

#include "AudioLength.h"
#include "Outcome.h"

namespace sorvane::render
{
    // An input file opened and checked: WAV, AIFF or FLAC, mono or stereo, a
    // sane header, and as long as its header says.
    struct InputAudio
    {
        juce::File file;
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::AudioFormat* format = nullptr;        // belongs to the manager given to openInput
        juce::String formatName;                    // "WAV", "AIFF" or "FLAC"
        WatchedFileInputStream* stream = nullptr;   // belongs to the reader; null for FLAC
        int numChannels = 0;
        double sampleRate = 0.0;
        juce::int64 length = 0;

        // "WAV, 24-bit, 44100 Hz, stereo, 6.00 s"
        juce::String describe() const;
    };

    // Fails with exitInputFile, naming the problem.
    Outcome openInput (const juce::File& file, juce::AudioFormatManager& formats, InputAudio& input);
}
