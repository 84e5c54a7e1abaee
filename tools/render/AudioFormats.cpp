/*
 * Small helpers for the renderer's reports and checks: naming a format, describing a bit depth,
 * and reopening a written file to confirm its length and channel count.
 */
#include "AudioFormats.h"

namespace sorvane::render
{
    juce::String shortFormatName (const juce::AudioFormat& format)
    {
        if (dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr)   return "WAV";
        if (dynamic_cast<const juce::AiffAudioFormat*> (&format) != nullptr)  return "AIFF";
       #if JUCE_USE_FLAC
        if (dynamic_cast<const juce::FlacAudioFormat*> (&format) != nullptr)  return "FLAC";
       #endif
        return {};
    }

    juce::String describeDepth (const juce::String& formatName, int bits, bool isFloat)
    {
        // A 32-bit WAV is always called float: ("WAV", 32, false) gives "32-bit float", and
        // ("AIFF", 24, false) gives "24-bit".
        return juce::String (bits) + "-bit" + (isFloat || (formatName == "WAV" && bits == 32) ? " float" : "");
    }

    bool isCompleteOnDisk (juce::AudioFormat& format, const juce::File& file, juce::int64 numSamples, int numChannels)
    {
        // With true passed, the reader owns the stream, which is also deleted if no reader is
        // made.
        std::unique_ptr<juce::AudioFormatReader> check (format.createReaderFor (new juce::FileInputStream (file), true));
        return check != nullptr && check->lengthInSamples == numSamples && (int) check->numChannels == numChannels;
    }
}
