/*
 * Turns levels, durations and channel counts into the short strings the tools print; a non-finite
 * level, such as that of silence, reads as "-inf".
 */
#include "Format.h"

#include <cmath>

namespace sorvane::tools
{
    juce::String formatDecibels (float decibels)
    {
        return std::isfinite (decibels) ? juce::String (decibels, 2) : juce::String ("-inf");
    }

    juce::String formatSeconds (double seconds)
    {
        return juce::String (seconds, 2) + " s";
    }

    juce::String channelName (int numChannels)
    {
        return numChannels == 1 ? "mono" : numChannels == 2 ? "stereo" : juce::String (numChannels) + " channels";
    }
}
