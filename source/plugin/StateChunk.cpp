#include "plugin/StateChunk.h"

#include <cmath>

namespace
{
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

namespace sorvane
{
    void writeStateChunk (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData)
    {
        if (const auto xml = parameters.copyState().createXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, destData);
    }

    void writeStateChunk (const juce::Identifier& treeType, const std::vector<std::pair<juce::String, float>>& values,
                          juce::MemoryBlock& destData)
    {
        juce::ValueTree tree (treeType);

        for (const auto& [id, value] : values)
            tree.appendChild (juce::ValueTree (stateParameterType, { { stateIdProperty, id }, { stateValueProperty, value } }), nullptr);

        if (const auto xml = tree.createXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, destData);
    }

    bool restoreStateChunk (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes,
                            juce::StringArray* namedIds)
    {
        const auto xml = parseStateChunk (data, sizeInBytes);

        if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
            return false;

        auto restored = juce::ValueTree::fromXml (*xml);

        // A stored value that is NaN ("nan" in the text) carries no value at
        // all: it is treated as missing. Every other number is brought into
        // range by the parameter.
        for (auto child : restored)
            if (child.hasProperty (stateValueProperty) && std::isnan (static_cast<double> (child[stateValueProperty])))
                child.removeProperty (stateValueProperty, nullptr);

        // A parameter the chunk does not mention keeps its current value.
        for (auto* parameter : parameters.processor.getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                const auto child = restored.getChildWithProperty (stateIdProperty, ranged->paramID);

                if (namedIds != nullptr && child.hasProperty (stateValueProperty))
                    namedIds->add (ranged->paramID);

                if (! child.isValid())
                {
                    const auto current = ranged->convertFrom0to1 (ranged->getValue());
                    restored.appendChild (juce::ValueTree (stateParameterType, { { stateIdProperty, ranged->paramID },
                                                                                 { stateValueProperty, current } }),
                                          nullptr);
                }
            }
        }

        parameters.replaceState (restored);
        return true;
    }
}
