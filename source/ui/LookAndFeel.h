#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The knobs' look: JUCE's own rotary slider with only the white thumb drawn;
// the disc under each knob is part of the background picture.
class SorvaneLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SorvaneLookAndFeel()
    {
        setColour (juce::Slider::thumbColourId, juce::Colours::white);
        setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentWhite);
        setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::transparentWhite);
    }
};
