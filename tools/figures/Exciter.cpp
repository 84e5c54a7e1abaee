/*
 * Checks once, at construction, that the bundle loads at 48 kHz with 512-sample blocks, and keeps
 * the reason if it doesn't. Each process() then loads its own instance, runs a copy of the input
 * through it and releases it.
 */
#include "Exciter.h"

#include "HostedExciter.h"
#include "PluginHost.h"

namespace sorvane::figures
{
    Exciter::Exciter (const juce::File& bundleToLoad)
        : bundle (bundleToLoad)
    {
        juce::String loadError;

        if (sorvane::host::loadVST3 (bundle, 48000.0, 512, loadError) == nullptr)
            error = "cannot load " + bundle.getFullPathName() + ": " + loadError;
    }

    juce::AudioBuffer<float> Exciter::process (const juce::AudioBuffer<float>& input, double sampleRate, const Settings& settings,
                                               int blockSize)
    {
        auto instance = tools::loadExciter (bundle, sampleRate, blockSize, input.getNumChannels(), settings, error);

        if (instance == nullptr)
            return {};

        // The copy is processed in place, so the caller's buffer stays dry for comparing against.
        juce::AudioBuffer<float> output (input);
        tools::processInBlocks (*instance, output, blockSize);
        instance->releaseResources();
        return output;
    }
}
