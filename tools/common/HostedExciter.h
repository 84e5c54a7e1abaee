#pragma once

#include "Settings.h"

namespace sorvane::tools
{
    // The built Sorvane.vst3 loaded from disk through JUCE's VST3 hosting as a
    // DAW loads it: laid out for a mono (1) or stereo (2) track, prepared for
    // the rate and block size, and given the settings. As after every
    // preparation in a host, Drive and Tone start from their defaults and
    // glide to the settings within the first fraction of a millisecond.
    // Needs the message thread. On failure returns nullptr and says why.
    std::unique_ptr<juce::AudioPluginInstance> loadExciter (const juce::File& bundle, double sampleRate, int blockSize,
                                                            int numChannels, const Settings& settings, juce::String& error);

    // The audio through the plug-in in place, in blocks of blockSize, the
    // last one short, as a host's audio thread hands them over.
    void processInBlocks (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int blockSize);
}
