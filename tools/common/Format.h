#pragma once

#include <juce_core/juce_core.h>

namespace sorvane::tools
{
    // "-6.02", or "-inf" for silence.
    juce::String formatDecibels (float decibels);

    // "6.00 s"
    juce::String formatSeconds (double seconds);

    // "mono", "stereo", "3 channels"
    juce::String channelName (int numChannels);
}
