#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

// The saved state: "VC2!", a little-endian length, the parameter tree as XML
// text and a zero byte (JUCE's copyXmlToBinary format), and the rules by which
// a chunk from a host, a preset or a damaged project file is read back.
namespace sorvane
{
    void writeStateChunk (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destData);

    // A chunk of the same form for a tree of this type that holds only the
    // given parameters' values (ID, value in its own unit).
    void writeStateChunk (const juce::Identifier& treeType, const std::vector<std::pair<juce::String, float>>& values,
                          juce::MemoryBlock& destData);

    // Applies the chunk to the parameters if it is ours and sound, and says
    // whether it did. A chunk that is refused changes nothing. One that is
    // applied sets every parameter it names (brought into range, a value that
    // is no number counting as missing); the others keep their values. The
    // IDs of those it set go into namedIds, if given.
    bool restoreStateChunk (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes,
                            juce::StringArray* namedIds = nullptr);
}
