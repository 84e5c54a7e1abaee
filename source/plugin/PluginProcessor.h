#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/EmphasisFilter.h"
#include "dsp/Sorvane.h"
#include "plugin/Parameters.h"

#include <array>
#include <atomic>

class SorvaneAudioProcessor : public juce::AudioProcessor
{
public:
    SorvaneAudioProcessor();
    ~SorvaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The five parameters as a block hears them, in their own units (percent
    // or dB).
    struct BlockValues
    {
        float drive, tone, input, mix, output;
    };

    // Reads the five parameters for the block about to run and hands drive and
    // tone to the engine. Called at the start of every block and by
    // preparation.
    void updateParameters() noexcept;

    // What the last block ran on, or the next will if called after
    // updateParameters().
    const BlockValues& valuesInUse() const noexcept    { return blockValues; }

    // Where each block reads the parameters' values, one cell per parameter in
    // table order: the parameters' own, as JUCE keeps them, unless an entry
    // point that keeps the values itself hands in cells of its own (the LV2
    // plug-in, whose host's control ports are the truth). Called before
    // processing starts; the cells must outlive the processor.
    using ValueCells = std::array<const std::atomic<float>*, sorvane::numParameters>;
    void readValuesFrom (const ValueCells& cells) noexcept    { raw = cells; }

    juce::AudioProcessorValueTreeState parameters;

    EmphasisFilter highPassL;
    EmphasisFilter highPassR;
    EmphasisFilter highShelfL;
    EmphasisFilter highShelfR;

    const float highPassFrequency = 1000.0f;
    const float highShelfFrequency = 6000.0f;
    const float highShelfGain = 5.0f;     // linear factor, about +14 dB at the top
    const float highShelfQ = 0.7f;
    const float wetGainDb = -6.0f;

    // The longest block preparation makes room for. Hosts announce a maximum
    // block as they please, some of them millions of frames, and the engine
    // keeps about 48 floats for every frame prepared: taken at its word, such
    // an announcement would cost hundreds of megabytes that no real-time block
    // uses. Longer blocks run in slices of this length. 8192 frames is 171 ms
    // at 48 kHz, more than any real-time buffer, for about 1.5 MB.
    static constexpr int maximumPreparedBlockSize = 8192;

    Sorvane<float> engine;

private:
    void processSlice (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels) noexcept;

    // The cells the parameters' values are read from; read, never written, here.
    ValueCells raw;
    BlockValues blockValues {};

    // Obtained at preparation so that the audio thread never asks the heap.
    juce::AudioBuffer<float> wetBuffer;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneAudioProcessor)
};
