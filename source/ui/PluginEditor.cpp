/*
 * Builds the plug-in's window: five rotary knobs laid at fixed pixel positions over a background
 * picture stretched to the window, each bound to one processor parameter through a slider
 * attachment. The constructor styles and attaches every knob before setSize, so the resized() that
 * setSize sets off finds all five ready to place.
 */
#include "ui/PluginEditor.h"

#include <BinaryData.h>

SorvaneAudioProcessorEditor::SorvaneAudioProcessorEditor (SorvaneAudioProcessor& p)
    : AudioProcessorEditor (&p),
      valueTreeState (p.parameters)
{
    setLookAndFeel (&lookAndFeel);

    const auto setUpKnob = [this] (juce::Slider& slider, const juce::String& suffix,
                                   const juce::String& parameterID, std::unique_ptr<SliderAttachment>& attachment)
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false,
                                slider.getTextBoxWidth(), slider.getTextBoxHeight());
        slider.setTextValueSuffix (suffix);
        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentWhite);
        addAndMakeVisible (slider);
        // The attachment takes the slider's range and value from the parameter and keeps the two
        // in step from then on, so it is made last, after the styling.
        attachment = std::make_unique<SliderAttachment> (valueTreeState, parameterID, slider);
    };

    setUpKnob (driveSlider,  " %",  driveID,  driveAttachment);
    setUpKnob (toneSlider,   " %",  toneID,   toneAttachment);
    setUpKnob (inputSlider,  " dB", inputID,  inputAttachment);
    setUpKnob (mixSlider,    " %",  mixID,    mixAttachment);
    setUpKnob (outputSlider, " dB", outputID, outputAttachment);

    setSize (width, height);
}

SorvaneAudioProcessorEditor::~SorvaneAudioProcessorEditor()
{
    // The look-and-feel member is destroyed after this body runs, so the editor must stop pointing
    // at it first.
    setLookAndFeel (nullptr);
}

// The processor's editor is made here, where the interface is known.
juce::AudioProcessorEditor* SorvaneAudioProcessor::createEditor()
{
    return new SorvaneAudioProcessorEditor (*this);
}

void SorvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    // ImageCache keeps the decoded picture, so a repaint does not decode it again; if it cannot be
    // decoded, nothing is drawn.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png,
                                                              BinaryData::background_pngSize);

    if (background.isValid())
        g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void SorvaneAudioProcessorEditor::resized()
{
    // Absolute positions: each rotary area is centred on its disc in the picture.
    driveSlider.setBounds (79, 82, 174, 174);
    // These positions assume the fixed 800 by 400 window that the header sets.
    toneSlider.setBounds (548, 82, 174, 174);
    inputSlider.setBounds (265, 292, 80, 80);
    mixSlider.setBounds (361, 292, 80, 80);
    outputSlider.setBounds (456, 292, 80, 80);
}
