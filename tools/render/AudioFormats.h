#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace sorvane::render
{
    // The formats this build reads: FLAC only where JUCE was built with
    // libFLAC (not on Windows, where Debian has none).
   #if JUCE_USE_FLAC
    inline constexpr const char* readableFormats = "WAV, AIFF or FLAC";
   #else
    inline constexpr const char* readableFormats = "WAV or AIFF";
   #endif

    // "WAV", "AIFF" or "FLAC"; empty for a format the renderer does not take.
    juce::String shortFormatName (const juce::AudioFormat& format);

    // "24-bit", "32-bit float"
    juce::String describeDepth (const juce::String& formatName, int bits, bool isFloat);

    // Reads a finished file back: a header or a tail that did not make it to
    // disk shows up here rather than as a broken file later.
    bool isCompleteOnDisk (juce::AudioFormat& format, const juce::File& file, juce::int64 numSamples, int numChannels);
}
