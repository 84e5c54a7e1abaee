#pragma once

// Driving a processor as a host does: parameters, the values a block runs on,
// bus layouts, saved states and hand-made state chunks. JUCE and the plug-in
// only, no test framework, so that the fuzzers (tests/fuzz) use it too.

#include "plugin/PluginProcessor.h"

namespace testing_helpers
{
    // The five parameters, in layout order.
    inline const juce::String* const parameterIDs[] { &driveID, &toneID, &inputID, &mixID, &outputID };

    // Sets a parameter the way a host does: normalised value, with notification.
    inline void setParameter (SorvaneAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    inline float getParameter (SorvaneAudioProcessor& processor, const juce::String& id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    // The value of a parameter that the next block will run on.
    inline float heardByTheNextBlock (SorvaneAudioProcessor& processor, const juce::String& id)
    {
        processor.updateParameters();
        const auto& v = processor.valuesInUse();
        return id == driveID ? v.drive : id == toneID ? v.tone : id == inputID ? v.input : id == mixID ? v.mix : v.output;
    }

    // One main bus in and one out.
    inline juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    // Both buses mono or both stereo. Says whether the processor took the layout.
    inline bool setChannels (juce::AudioProcessor& processor, int channels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        return processor.setBusesLayout (layoutOf (set, set));
    }

    inline juce::MemoryBlock saveState (juce::AudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    inline void restoreState (juce::AudioProcessor& processor, const juce::MemoryBlock& chunk)
    {
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }

    // A state chunk laid out as the plug-in saves one: "VC2!", the length of
    // the text as a little-endian 32-bit integer, the text and a zero byte.
    // A damaged one may carry another length or lack the zero byte. Bytes go
    // in as they are (a juce::String would mend malformed UTF-8).
    inline juce::MemoryBlock stateChunkOfBytes (const juce::MemoryBlock& text, int lengthField, bool zeroTerminated = true)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt (lengthField);   // juce's streams write little-endian
        out.write (text.getData(), text.getSize());

        if (zeroTerminated)
            out.writeByte (0);

        return out.getMemoryBlock();
    }

    inline juce::MemoryBlock stateChunk (const juce::String& xml, int lengthField, bool zeroTerminated = true)
    {
        return stateChunkOfBytes (juce::MemoryBlock (xml.toRawUTF8(), xml.getNumBytesAsUTF8()), lengthField, zeroTerminated);
    }

    inline juce::MemoryBlock stateChunk (const juce::String& xml)
    {
        return stateChunk (xml, (int) xml.getNumBytesAsUTF8());
    }

    // The text of a chunk laid out as above, or an empty string if it is too
    // short to hold one.
    inline juce::String textOf (const juce::MemoryBlock& chunk)
    {
        return chunk.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9)
                                   : juce::String();
    }
}
