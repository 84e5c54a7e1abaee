#pragma once

#include "Outcome.h"
#include "Settings.h"

#include <juce_core/juce_core.h>

namespace sorvane::render
{
    inline constexpr int minBlockSize = 1;
    inline constexpr int maxBlockSize = 65536;
    inline constexpr int defaultBlockSize = 512;
    inline constexpr int maxJobs = 256;

    struct Options
    {
        juce::File input, output;   // one file
        juce::Array<juce::File> inputs;   // with --output-dir: the batch, each written there under its own name
        juce::File outputDir;       // empty: one INPUT, one OUTPUT
        juce::File plugin;          // empty: search the usual places
        juce::File spectrum;        // empty: no chart
        juce::File demo;            // --make-demo target
        bool writeFloat = false;
        bool help = false;
        bool version = false;
        bool listPresets = false;
        int blockSize = defaultBlockSize;
        int jobs = 0;               // 0: one per processor core
        tools::Settings settings;   // the plug-in's defaults unless set

        bool isBatch() const noexcept   { return outputDir != juce::File(); }
    };

    // Reads the command line (without the program name), left to right: a
    // --preset sets all five values at once, so a value given after it
    // overrides the preset's and one given before it is overridden. On a
    // usage error returns false and puts a one-line message into error.
    bool parseCommandLine (const juce::StringArray& args, Options& options, juce::String& error);

    juce::String helpText();
}
