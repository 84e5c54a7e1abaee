#pragma once

// The look the renderer's spectrum chart and the README's figures share:
// their colours, and how a frequency axis is labelled.

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace sorvane::charts
{
    inline const juce::Colour background     { 0xfff7f8fa };
    inline const juce::Colour plotBackground { 0xffffffff };
    inline const juce::Colour frameColour    { 0xffb9bfca };
    inline const juce::Colour majorGrid      { 0xffd5dae2 };
    inline const juce::Colour minorGrid      { 0xffeceff3 };
    inline const juce::Colour textColour     { 0xff2b303a };
    inline const juce::Colour mutedText      { 0xff6b7280 };
    inline const juce::Colour beforeColour   { 0xff5b7aa6 };   // the dry signal
    inline const juce::Colour afterColour    { 0xffe0620d };   // through the plug-in

    // "100", "1k", "2.5k", "10k".
    inline juce::String frequencyLabel (double hz)
    {
        if (hz >= 1000.0)
            return juce::String (hz / 1000.0, hz >= 10000.0 || std::fmod (hz, 1000.0) == 0.0 ? 0 : 1) + "k";

        return juce::String ((int) hz);
    }
}
