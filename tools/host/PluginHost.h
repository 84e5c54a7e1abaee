#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace sorvane::host
{
    // Loads the first plug-in class of a VST3 bundle through JUCE's VST3
    // hosting, the path a JUCE-based DAW takes. Must be called on the message
    // thread. On failure returns nullptr and says why in errorMessage.
    std::unique_ptr<juce::AudioPluginInstance> loadVST3 (const juce::File& bundle,
                                                         double sampleRate,
                                                         int blockSize,
                                                         juce::String& errorMessage);

    // What the bundle's factory reports about its first class.
    bool describeVST3 (const juce::File& bundle, juce::PluginDescription& description);

    // Finds a hosted parameter by its VST3 ID or, since JUCE plug-ins publish
    // hashed numeric IDs, by its display name ("Drive" for "drive").
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& id);

    // Lays the plug-in's main input and output out for a mono (1) or stereo
    // (2) track, as a host does; false if it refuses.
    bool setChannels (juce::AudioPluginInstance& plugin, int channels);

    // The plug-in's own component state: the bytes its IComponent::getState
    // writes, which a host stores in a project or a .vstpreset. JUCE's host
    // wraps them (with the controller's state) in XML of its own.
    juce::MemoryBlock getComponentState (juce::AudioPluginInstance& plugin);

    // Hands the bytes to IComponent::setState and the controller, as a host
    // does when it restores a project or applies a preset.
    void setComponentState (juce::AudioPluginInstance& plugin, const void* data, size_t numBytes);
}
