/*
 * Wraps JUCE's VST3 hosting for the preset tools. A bundle path is turned into the module file
 * JUCE expects, then described and instantiated. After that, parameters are found by ID or name,
 * the main buses are laid out, and the component's own state is taken out of, or put back into,
 * the XML JUCE wraps it in. loadVST3 calls describeVST3 first, so the bundle is scanned before an
 * instance is made, and each function builds its own VST3PluginFormat.
 */
#include "PluginHost.h"

namespace sorvane::host
{
    namespace
    {
        // JUCE 7.0.5's hosting opens a Windows VST3 by its binary's own path;
        // hosts on Windows are handed the bundle folder and look inside it.
        juce::File moduleFile (const juce::File& bundle)
        {
           #if JUCE_WINDOWS
            // Only a folder is redirected; a path that already names the binary passes through
            // unchanged, as every path does off Windows.
            if (bundle.isDirectory())
                return bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
           #endif
            return bundle;
        }
    }

    bool describeVST3 (const juce::File& bundle, juce::PluginDescription& description)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, moduleFile (bundle).getFullPathName());

        if (found.isEmpty())
            return false;

        // Only the first class found is kept; any further classes in the bundle are ignored.
        description = *found.getFirst();
        return true;
    }

    std::unique_ptr<juce::AudioPluginInstance> loadVST3 (const juce::File& bundle,
                                                         double sampleRate,
                                                         int blockSize,
                                                         juce::String& errorMessage)
    {
        if (! bundle.exists())
        {
            errorMessage = "no plug-in bundle at " + bundle.getFullPathName();
            return nullptr;
        }

        juce::PluginDescription description;

        if (! describeVST3 (bundle, description))
        {
            errorMessage = "not a loadable VST3 bundle: " + bundle.getFullPathName();
            return nullptr;
        }

        juce::VST3PluginFormat format;
        // createInstanceFromDescription may fill errorMessage itself; the generic message below is
        // used only when it left it empty.
        auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, errorMessage);

        if (instance == nullptr && errorMessage.isEmpty())
            errorMessage = "the bundle did not create an instance: " + bundle.getFullPathName();

        return instance;
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& id)
    {
        for (auto* parameter : plugin.getParameters())
        {
            // Each parameter is checked by ID and then by name before the next one is looked at.
            // So an earlier parameter whose name matches wins over a later one whose ID matches.
            if (auto* withID = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (withID->getParameterID() == id)
                    return parameter;

            if (parameter->getName (64).equalsIgnoreCase (id))
                return parameter;
        }

        return nullptr;
    }

    bool setChannels (juce::AudioPluginInstance& plugin, int channels)
    {
        // Any count other than 1 means stereo. Only bus 0 on each side is changed; further buses
        // keep their layout.
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        auto layout = plugin.getBusesLayout();

        if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
            return false;

        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;
        return plugin.setBusesLayout (layout);
    }

    // JUCE's hosted VST3 saves <VST3PluginState> with the component's and the
    // controller's states in base64 under <IComponent> and <IEditController>.
    juce::MemoryBlock getComponentState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock wrapped, component;
        plugin.getStateInformation (wrapped);

        // A state that is not JUCE's XML, or that has no IComponent child, yields an empty block.
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int) wrapped.getSize()))
            if (const auto* state = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (state->getAllSubText());

        return component;
    }

    void setComponentState (juce::AudioPluginInstance& plugin, const void* data, size_t numBytes)
    {
        juce::XmlElement xml ("VST3PluginState");
        // Only an IComponent child is written; no IEditController state is wrapped alongside it.
        xml.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, numBytes).toBase64Encoding());

        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
        plugin.setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    }
}
