/*
 * Loads the exciter plug-in, lays it out and prepares it in a fixed order, then runs audio through
 * it block by block. loadExciter stops at the first failed step, returning nullptr with the reason
 * in error; otherwise the plug-in it returns is ready for processInBlocks.
 */
#include "HostedExciter.h"

#include "PluginHost.h"

namespace sorvane::tools
{
    std::unique_ptr<juce::AudioPluginInstance> loadExciter (const juce::File& bundle, double sampleRate, int blockSize,
                                                            int numChannels, const Settings& settings, juce::String& error)
    {
        juce::String loadError;
        auto plugin = sorvane::host::loadVST3 (bundle, sampleRate, blockSize, loadError);

        if (plugin == nullptr)
        {
            error = "cannot load the plug-in: " + loadError;
            return nullptr;
        }

        // The channel layout is set before prepareToPlay, so the plug-in is prepared for the
        // layout it will run with.
        if (! sorvane::host::setChannels (*plugin, numChannels))
        {
            error = bundle.getFullPathName() + " does not take " + (numChannels == 1 ? "mono" : "stereo") + " audio";
            return nullptr;
        }

        plugin->setNonRealtime (true);
        plugin->prepareToPlay (sampleRate, blockSize);

        // Settings go in after preparation; a missing parameter means the bundle is not the
        // expected plug-in.
        if (juce::String missing; ! applySettings (*plugin, settings, missing))
        {
            error = bundle.getFullPathName() + " has " + missing + ": is it Sorvane?";
            return nullptr;
        }

        return plugin;
    }

    void processInBlocks (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int blockSize)
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const auto count = juce::jmin (blockSize, audio.getNumSamples() - start);
            // The block refers to audio's own channel pointers from start on, so the plug-in
            // writes straight into audio. blockSize must be positive, or the loop never ends. For
            // example, 1000 samples in blocks of 512 run as 512 and then 488.
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, count);
            plugin.processBlock (block, midi);
            // The MIDI buffer is cleared after each block, dropping anything the plug-in put in
            // it.
            midi.clear();
        }
    }
}
