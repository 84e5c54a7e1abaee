#pragma once

#include "OutputAudio.h"
#include "Levels.h"
#include "Options.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace sorvane::tools
{
    class SpectrumAnalyser;
}

namespace sorvane::render
{
    // Runs INPUT through the plug-in into OUTPUT as the options say, printing
    // the report to stdout and progress to stderr. Needs the message manager.
    Outcome renderFile (const Options& options);

    // The loaded plug-in for one file: its rate and channel layout, and the
    // options' settings.
    struct HostedPlugin
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::array<juce::AudioProcessorParameter*, numParameters> parameters {};
    };

    // Loads and prepares the plug-in. JUCE's VST3 hosting wants this on the
    // message thread; so does the instance's destruction.
    Outcome loadPlugin (const juce::File& bundle, const InputAudio& input, const Options& options, HostedPlugin& plugin);

    // What the render measures on the way.
    struct Meters
    {
        Levels input, output;
        tools::SpectrumAnalyser* inputSpectrum = nullptr;
        tools::SpectrumAnalyser* outputSpectrum = nullptr;
    };

    // The whole input through the plug-in into the writer, in host-sized
    // blocks; any thread may run it. progress is called after each block with
    // the samples done so far. Stops early when stopRequested is set.
    Outcome renderAudio (InputAudio& input, HostedPlugin& plugin, OutputAudio& output, int blockSize, Meters& meters,
                         const std::function<void (juce::int64)>& progress);
}
