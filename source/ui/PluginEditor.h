/*
 * Declares the fixed-size editor: its look, five knobs and the attachments that bind them to the
 * processor's parameter tree. Members are destroyed in reverse order of declaration, which is why
 * their order here matters.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/PluginProcessor.h"
#include "ui/LookAndFeel.h"

class SorvaneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit SorvaneAudioProcessorEditor (SorvaneAudioProcessor&);
    ~SorvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The pixel positions in resized() are measured against this size.
    static constexpr int width = 800;
    static constexpr int height = 400;

    // Declared before the sliders, which use it until they are destroyed.
    SorvaneLookAndFeel lookAndFeel;

    juce::Slider driveSlider;
    juce::Slider toneSlider;
    juce::Slider inputSlider;
    juce::Slider mixSlider;
    juce::Slider outputSlider;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // Declared after the sliders so that they are destroyed before them.
    std::unique_ptr<SliderAttachment> driveAttachment;
    std::unique_ptr<SliderAttachment> toneAttachment;
    std::unique_ptr<SliderAttachment> inputAttachment;
    std::unique_ptr<SliderAttachment> mixAttachment;
    std::unique_ptr<SliderAttachment> outputAttachment;

    // The processor's own parameter tree, which every attachment is made against.
    juce::AudioProcessorValueTreeState& valueTreeState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneAudioProcessorEditor)
};
