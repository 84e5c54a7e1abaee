#include "plugin/PluginProcessor.h"

#include "plugin/StateChunk.h"

#include <cmath>

namespace
{
    float clip (float x) noexcept    { return juce::jlimit (-1.0f, 1.0f, x); }
}

//==============================================================================
SorvaneAudioProcessor::SorvaneAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (size_t i = 0; i < sorvane::numParameters; ++i)
        raw[i] = parameters.getRawParameterValue (sorvane::parameterInfos[i].id);
}

SorvaneAudioProcessor::~SorvaneAudioProcessor() = default;

const juce::String SorvaneAudioProcessor::getName() const    { return JucePlugin_Name; }

double SorvaneAudioProcessor::getTailLengthSeconds() const   { return 0.0; }
bool SorvaneAudioProcessor::acceptsMidi() const              { return false; }
bool SorvaneAudioProcessor::producesMidi() const             { return false; }
bool SorvaneAudioProcessor::isMidiEffect() const             { return false; }

// createEditor is defined with the editor (ui/PluginEditor.cpp), so that the
// plug-in layer never includes the interface.
bool SorvaneAudioProcessor::hasEditor() const                        { return true; }

int SorvaneAudioProcessor::getNumPrograms()                                  { return 1; }
int SorvaneAudioProcessor::getCurrentProgram()                               { return 0; }
void SorvaneAudioProcessor::setCurrentProgram (int)                          {}
const juce::String SorvaneAudioProcessor::getProgramName (int)               { return {}; }
void SorvaneAudioProcessor::changeProgramName (int, const juce::String&)     {}

bool SorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return out == layouts.getMainInputChannelSet();
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout SorvaneAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& info : sorvane::parameterInfos)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { info.id, 1 },
                                                                 info.name,
                                                                 juce::NormalisableRange<float> (info.start, info.end, info.step, 1.0f),
                                                                 info.defaultValue,
                                                                 juce::String(),
                                                                 juce::AudioProcessorParameter::genericParameter,
                                                                 sorvane::valueToText,
                                                                 sorvane::textToValue));

    return layout;
}

// Automation that arrives with a block is applied before the block runs, so
// reading here at its start takes it in exactly then; changes from other
// threads take effect at the next block. Nothing but this thread writes what
// the engine runs on, so no change can be overtaken by an older one.
void SorvaneAudioProcessor::updateParameters() noexcept
{
    const auto read = [this] (size_t index) { return raw[index]->load (std::memory_order_relaxed); };

    namespace index = sorvane::parameterIndex;
    blockValues = { read (index::drive), read (index::tone), read (index::input), read (index::mix), read (index::output) };
    engine.setControls (blockValues.drive, blockValues.tone);
}

//==============================================================================
void SorvaneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that prepares with no usable rate or block size gets its audio
    // back untouched until it prepares properly.
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)) || maximumExpectedSamplesPerBlock <= 0)
    {
        preparedBlockSize = 0;
        return;
    }

    const auto rate = static_cast<float> (sampleRate);

    // Below 12 kHz the shelf's corner would lie beyond Nyquist, where its
    // design is unstable and the output turns to NaN; there it sits at 90 %
    // of Nyquist instead, still lifting the top of what the rate can carry.
    const auto nyquist = rate * 0.5f;
    const auto shelfCorner = highShelfFrequency <= nyquist ? highShelfFrequency : nyquist * 0.9f;

    using Coefficients = EmphasisFilter::Coefficients;
    const auto highPass = Coefficients::makeHighPass (rate, highPassFrequency);
    const auto highShelf = Coefficients::makeHighShelf (rate, shelfCorner, highShelfQ, highShelfGain);

    *highPassL.coefficients = *highPass;
    *highPassR.coefficients = *highPass;
    *highShelfL.coefficients = *highShelf;
    *highShelfR.coefficients = *highShelf;

    for (auto* filter : { &highPassL, &highPassR, &highShelfL, &highShelfR })
        filter->reset();

    const auto sizeToPrepare = juce::jmin (maximumExpectedSamplesPerBlock, maximumPreparedBlockSize);

    // Every preparation starts the drive and tone stages from the parameters'
    // defaults; the first block glides them to the current settings.
    engine.setControls (sorvane::parameterInfo (driveID).defaultValue, sorvane::parameterInfo (toneID).defaultValue);
    engine.prepare (rate, sizeToPrepare, getTotalNumOutputChannels());

    wetBuffer.setSize (2, sizeToPrepare);
    preparedBlockSize = sizeToPrepare;

    updateParameters();
}

void SorvaneAudioProcessor::releaseResources() {}

void SorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto totalNumInputChannels = getTotalNumInputChannels();
    const auto totalNumOutputChannels = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    for (auto channel = totalNumInputChannels; channel < totalNumOutputChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    if (numSamples < 1 || preparedBlockSize <= 0)
        return;

    updateParameters();
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = juce::jmin (totalNumOutputChannels, buffer.getNumChannels(), wetBuffer.getNumChannels());

    // Blocks longer than announced, or than preparation makes room for, run
    // in slices of the prepared size. The result is what a larger preparation
    // would have produced, but for a tail that fades into digital silence
    // across the end of a slice: the oversamplers zero their filter states
    // below 1e-8 at the end of every block they are handed, as JUCE's do, so
    // the last traces of such a tail, some 150 dB down, can come out
    // differently.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
        processSlice (buffer, start, juce::jmin (preparedBlockSize, numSamples - start), numChannels);
}

// Flattened: the pre-emphasis filters' per-sample calls are worth inlining.
__attribute__ ((flatten)) void SorvaneAudioProcessor::processSlice (juce::AudioBuffer<float>& buffer, int startSample,
                                          int numSamples, int numChannels) noexcept
{
    // Input level into a hard clip at full scale: the dry signal. A NaN from a
    // faulty source upstream is taken as silence so it cannot poison the filters.
    const auto inputGain = juce::Decibels::decibelsToGain (blockValues.input);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel, startSample);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = std::isnan (samples[i]) ? 0.0f : samples[i];
            samples[i] = clip (inputGain * x);
        }
    }

    juce::AudioBuffer<float> wet (wetBuffer.getArrayOfWritePointers(), numChannels, numSamples);

    for (int channel = 0; channel < numChannels; ++channel)
        juce::FloatVectorOperations::copy (wet.getWritePointer (channel), buffer.getReadPointer (channel, startSample), numSamples);

    // Pre-emphasis of the wet copy: 1 kHz high-pass, then +14 dB shelf above
    // 6 kHz, each clipped. Even channels use the L filters, odd ones the R
    // filters; a stereo pair runs in one loop so the two recurrences overlap.
    using Section = EmphasisFilter::Section;

    if (numChannels == 2)
    {
        Section highPassLeft (highPassL), highShelfLeft (highShelfL), highPassRight (highPassR), highShelfRight (highShelfR);
        auto* left = wet.getWritePointer (0);
        auto* right = wet.getWritePointer (1);

        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = clip (highShelfLeft (clip (highPassLeft (left[i]))));
            right[i] = clip (highShelfRight (clip (highPassRight (right[i]))));
        }

        highPassLeft.store (highPassL);
        highShelfLeft.store (highShelfL);
        highPassRight.store (highPassR);
        highShelfRight.store (highShelfR);
    }
    else
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto even = (channel % 2) == 0;
            auto& highPass = even ? highPassL : highPassR;
            auto& highShelf = even ? highShelfL : highShelfR;
            Section highPassSection (highPass), highShelfSection (highShelf);
            auto* samples = wet.getWritePointer (channel);

            for (int i = 0; i < numSamples; ++i)
                samples[i] = clip (highShelfSection (clip (highPassSection (samples[i]))));

            highPassSection.store (highPass);
            highShelfSection.store (highShelf);
        }
    }

    engine.process (wet);

    // The dry signal passes at unity; Mix only sets how much of the engine's
    // output is added on top.
    const auto wetGain = juce::Decibels::decibelsToGain (wetGainDb);
    const auto mixAmount = blockValues.mix / 100.0f;
    const auto outputGain = juce::Decibels::decibelsToGain (blockValues.output);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel, startSample);
        const auto* processed = wet.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            auto v = mixAmount * processed[i];
            v = v * wetGain + samples[i];
            v = v * outputGain;
            samples[i] = clip (v);
        }
    }
}

//==============================================================================
void SorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    sorvane::writeStateChunk (parameters, destData);
}

void SorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    sorvane::restoreStateChunk (parameters, data, sizeInBytes);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SorvaneAudioProcessor();
}
