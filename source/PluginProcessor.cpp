#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <cmath>

namespace
{
    // A dB value converted to gain where it is used, recomputed only when the
    // value actually moves (the conversion is deterministic, so this is exact).
    struct DecibelGain
    {
        float operator() (float newDecibels) noexcept
        {
            if (newDecibels != decibels)
            {
                decibels = newDecibels;
                gain = juce::Decibels::decibelsToGain (newDecibels);
            }

            return gain;
        }

        float decibels = std::numeric_limits<float>::quiet_NaN();
        float gain = 0.0f;
    };

    float clip (float x) noexcept    { return juce::jlimit (-1.0f, 1.0f, x); }

    // The names the parameter tree gives its children and their properties.
    const juce::Identifier stateParameterType { "PARAM" };
    const juce::Identifier stateIdProperty { "id" };
    const juce::Identifier stateValueProperty { "value" };

    constexpr juce::uint32 stateMagic = 0x21324356;   // "VC2!"

    // Our state is two levels deep; anything much deeper is not ours, and would
    // only make the recursive XML parser eat the stack.
    constexpr int maximumStateDepth = 32;

    bool isNestedDeeperThan (const juce::String& text, int limit)
    {
        int depth = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            if (*p == '<')
            {
                const auto next = *(p + 1);

                if (next != '/' && next != '?' && next != '!' && ++depth > limit)
                    return true;

                if (next == '/')
                    --depth;
            }
            else if (*p == '/' && *(p + 1) == '>')
            {
                --depth;
            }
        }

        return false;
    }

    // XML that names an attribute twice is not well formed; JUCE's parser keeps
    // both copies, and the parameter and the next save would read different ones.
    bool hasRepeatedAttribute (const juce::XmlElement& element)
    {
        for (int i = 0; i < element.getNumAttributes(); ++i)
            for (int j = i + 1; j < element.getNumAttributes(); ++j)
                if (element.getAttributeName (i) == element.getAttributeName (j))
                    return true;

        for (auto* child : element.getChildIterator())
            if (hasRepeatedAttribute (*child))
                return true;

        return false;
    }

    // The chunk: "VC2!", a little-endian length, the XML text and a zero byte.
    // The text is cut at the end of the data and at its first zero byte.
    std::unique_ptr<juce::XmlElement> parseStateChunk (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};

        const auto* bytes = static_cast<const char*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
            return {};

        const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));

        if (length <= 0)
            return {};

        const auto* text = bytes + 8;
        const auto available = juce::jmin (length, sizeInBytes - 8);
        const auto textLength = static_cast<int> (std::find (text, text + available, '\0') - text);

        if (textLength == 0)
            return {};

        // Ours is always valid UTF-8. Anything else is refused here, as juce's
        // String and XML parser step through the text trusting every sequence
        // to be complete, and one cut off at the end would carry them past it.
        if (! juce::CharPointer_UTF8::isValidString (text, textLength))
            return {};

        // Decode from a zero-padded copy, so that a multi-byte UTF-8 sequence cut
        // off at the end cannot make the decoder read past the chunk.
        juce::MemoryBlock padded (static_cast<size_t> (textLength) + 4, true);
        padded.copyFrom (text, 0, static_cast<size_t> (textLength));
        const auto xmlText = juce::String::fromUTF8 (static_cast<const char*> (padded.getData()), textLength);

        if (isNestedDeeperThan (xmlText, maximumStateDepth))
            return {};

        // Nor has it a processing instruction past the declaration: JUCE's XML
        // parser can go round for ever on one inside an element followed by text.
        const auto body = xmlText.startsWith ("<?xml") ? xmlText.fromFirstOccurrenceOf ("?>", false, false) : xmlText;

        if (body.contains ("<?"))
            return {};

        // Nor a character reference ("&#x...") that the text ends inside: the
        // parser steps over whatever stops the hex digits, the end included.
        if (xmlText.lastIndexOf ("&#") > xmlText.lastIndexOfChar (';'))
            return {};

        auto xml = juce::parseXML (xmlText);

        if (xml != nullptr && hasRepeatedAttribute (*xml))
            return {};

        return xml;
    }
}

//==============================================================================
SorvaneAudioProcessor::SorvaneAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (auto* id : { &driveID, &toneID, &inputID, &mixID, &outputID })
        parameters.addParameterListener (*id, this);
}

SorvaneAudioProcessor::~SorvaneAudioProcessor()
{
    for (auto* id : { &driveID, &toneID, &inputID, &mixID, &outputID })
        parameters.removeParameterListener (*id, this);
}

const juce::String SorvaneAudioProcessor::getName() const    { return JucePlugin_Name; }

double SorvaneAudioProcessor::getTailLengthSeconds() const   { return 0.0; }
bool SorvaneAudioProcessor::acceptsMidi() const              { return false; }
bool SorvaneAudioProcessor::producesMidi() const             { return false; }
bool SorvaneAudioProcessor::isMidiEffect() const             { return false; }

juce::AudioProcessorEditor* SorvaneAudioProcessor::createEditor()   { return new SorvaneAudioProcessorEditor (*this); }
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

    const auto add = [&layout] (const juce::String& id, const juce::String& name,
                                float start, float end, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                                 name,
                                                                 juce::NormalisableRange<float> (start, end, 0.01f, 1.0f),
                                                                 defaultValue,
                                                                 juce::String(),
                                                                 juce::AudioProcessorParameter::genericParameter,
                                                                 sorvane::valueToText,
                                                                 sorvane::textToValue));
    };

    add (driveID,  driveName,    0.0f, 100.0f, 60.0f);
    add (toneID,   toneName,     0.0f, 100.0f, 80.0f);
    add (inputID,  inputName,  -24.0f,  24.0f,  0.0f);
    add (mixID,    mixName,      0.0f, 100.0f, 50.0f);
    add (outputID, outputName, -24.0f,  24.0f,  0.0f);

    return layout;
}

void SorvaneAudioProcessor::parameterChanged (const juce::String&, float)
{
    updateParameters();
}

void SorvaneAudioProcessor::updateParameters()
{
    const auto copy = [this] (const juce::String& id, std::atomic<float>& field)
    {
        field.store (parameters.getRawParameterValue (id)->load (std::memory_order_relaxed),
                     std::memory_order_relaxed);
    };

    copy (driveID,  engine.drive);
    copy (toneID,   engine.tone);
    copy (inputID,  engine.input);
    copy (mixID,    engine.mix);
    copy (outputID, engine.output);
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
    using Coefficients = EmphasisFilter::Coefficients;
    const auto highPass = Coefficients::makeHighPass (rate, highPassFrequency);
    const auto highShelf = Coefficients::makeHighShelf (rate, highShelfFrequency, highShelfQ, highShelfGain);

    *highPassL.coefficients = *highPass;
    *highPassR.coefficients = *highPass;
    *highShelfL.coefficients = *highShelf;
    *highShelfR.coefficients = *highShelf;

    for (auto* filter : { &highPassL, &highPassR, &highShelfL, &highShelfR })
        filter->reset();

    engine.prepare (rate, maximumExpectedSamplesPerBlock, getTotalNumOutputChannels());

    wetBuffer.setSize (2, maximumExpectedSamplesPerBlock);
    preparedBlockSize = maximumExpectedSamplesPerBlock;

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

    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = juce::jmin (totalNumOutputChannels, buffer.getNumChannels(), wetBuffer.getNumChannels());

    // Blocks longer than announced are run in slices of the prepared size:
    // the result is what a larger preparation would have produced.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
        processSlice (buffer, start, juce::jmin (preparedBlockSize, numSamples - start), numChannels);
}

// Flattened: the pre-emphasis filters' per-sample calls are worth inlining.
__attribute__ ((flatten)) void SorvaneAudioProcessor::processSlice (juce::AudioBuffer<float>& buffer, int startSample,
                                          int numSamples, int numChannels) noexcept
{
    // Input level into a hard clip at full scale: the dry signal. A NaN from a
    // faulty source upstream is taken as silence so it cannot poison the filters.
    {
        DecibelGain inputGain;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel, startSample);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = std::isnan (samples[i]) ? 0.0f : samples[i];
                samples[i] = clip (inputGain (engine.input.load (std::memory_order_relaxed)) * x);
            }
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
    DecibelGain outputGain;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel, startSample);
        const auto* processed = wet.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            auto v = (engine.mix.load (std::memory_order_relaxed) / 100.0f) * processed[i];
            v = v * wetGain + samples[i];
            v = v * outputGain (engine.output.load (std::memory_order_relaxed));
            samples[i] = clip (v);
        }
    }
}

//==============================================================================
void SorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void SorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateChunk (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);

    // A stored value that is NaN ("nan" in the text) carries no value at all:
    // it is treated as missing, so its parameter takes its default. Every other
    // number is brought into range by the parameter.
    for (auto child : restored)
        while (child.hasProperty (stateValueProperty) && std::isnan (static_cast<double> (child[stateValueProperty])))
            child.removeProperty (stateValueProperty, nullptr);   // an attribute given twice is there twice

    // A parameter the chunk does not mention keeps its current value.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            if (! restored.getChildWithProperty (stateIdProperty, ranged->paramID).isValid())
            {
                const auto current = ranged->convertFrom0to1 (ranged->getValue());
                restored.appendChild (juce::ValueTree (stateParameterType, { { stateIdProperty, ranged->paramID },
                                                                             { stateValueProperty, current } }),
                                      nullptr);
            }
        }
    }

    parameters.replaceState (restored);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SorvaneAudioProcessor();
}
