#pragma once

// The WAV files the cross-processor checks pass around, read and written
// without JUCE, so that the LV2 side runs on lilv alone: 16-, 24- and 32-bit
// PCM and 32-bit float in, 32-bit float out. PCM becomes float by a power of
// two, exactly, the same on every processor.

#include <string>
#include <vector>

namespace crossarch
{
    struct Audio
    {
        double sampleRate = 0.0;
        std::vector<std::vector<float>> channels;

        size_t length() const    { return channels.empty() ? 0 : channels.front().size(); }
    };

    bool readWav (const std::string& path, Audio& audio, std::string& error);
    bool writeFloatWav (const std::string& path, const Audio& audio, std::string& error);
}
