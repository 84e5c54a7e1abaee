#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <cmath>

namespace
{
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

    // Well-formed UTF-8 as Unicode defines it (its table 3-7): no overlong
    // forms, no surrogates, nothing above U+10FFFF, no sequence cut short.
    // JUCE's own check lets the first three through, and its decoder then
    // reads such bytes in ways that differ from one pass to the next.
    bool isWellFormedUtf8 (const char* text, int numBytes) noexcept
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (text);

        for (int i = 0; i < numBytes;)
        {
            const auto lead = bytes[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            // The range of the second byte and the number of bytes after the lead.
            unsigned char low = 0x80, high = 0xbf;
            int continuation = 0;

            if (lead >= 0xc2 && lead <= 0xdf)        continuation = 1;
            else if (lead == 0xe0)                   { continuation = 2; low = 0xa0; }
            else if (lead == 0xed)                   { continuation = 2; high = 0x9f; }
            else if (lead >= 0xe1 && lead <= 0xef)   continuation = 2;
            else if (lead == 0xf0)                   { continuation = 3; low = 0x90; }
            else if (lead == 0xf4)                   { continuation = 3; high = 0x8f; }
            else if (lead >= 0xf1 && lead <= 0xf3)   continuation = 3;
            else                                     return false;

            if (numBytes - i <= continuation || bytes[i + 1] < low || bytes[i + 1] > high)
                return false;

            for (int k = 2; k <= continuation; ++k)
                if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
                    return false;

            i += continuation + 1;
        }

        return true;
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
        if (! isWellFormedUtf8 (text, textLength))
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
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      raw { parameters.getRawParameterValue (driveID), parameters.getRawParameterValue (toneID),
            parameters.getRawParameterValue (inputID), parameters.getRawParameterValue (mixID),
            parameters.getRawParameterValue (outputID) }
{
}

SorvaneAudioProcessor::~SorvaneAudioProcessor() = default;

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

    for (const auto& info : sorvane::parameterInfos)
        add (info.id, info.name, info.start, info.end, info.defaultValue);

    return layout;
}

// Automation that arrives with a block is applied before the block runs, so
// reading here at its start takes it in exactly then; changes from other
// threads take effect at the next block. Nothing but this thread writes what
// the engine runs on, so no change can be overtaken by an older one.
void SorvaneAudioProcessor::updateParameters() noexcept
{
    const auto read = [] (const std::atomic<float>* value) { return value->load (std::memory_order_relaxed); };

    blockValues = { read (raw.drive), read (raw.tone), read (raw.input), read (raw.mix), read (raw.output) };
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

    // Every preparation starts the drive and tone stages from the parameters'
    // defaults; the first block glides them to the current settings.
    engine.setControls (sorvane::parameterInfo (driveID).defaultValue, sorvane::parameterInfo (toneID).defaultValue);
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

    updateParameters();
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
