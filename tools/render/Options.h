#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace sorvane::render
{
    // Exit codes, also listed in --help.
    enum ExitCode
    {
        exitOk = 0,
        exitUnexpected = 1,
        exitUsage = 2,
        exitInputFile = 3,
        exitPluginLoad = 4,
        exitOutputWrite = 5,
        exitSomeFilesFailed = 6,    // with --output-dir: at least one file was not rendered
        exitInterrupted = 130
    };

    // One of the plug-in's parameters as the command line sets it: in its own
    // units, by the plug-in's ID, found on the hosted plug-in by display name.
    struct ParameterInfo
    {
        const char* id;
        const char* displayName;
        float start, end, defaultValue;
        const char* unit;
        const char* help;

        float toNormalised (float value) const noexcept    { return (value - start) / (end - start); }
    };

    inline constexpr std::array<ParameterInfo, 5> parameterTable {{
        { "drive",  "Drive",    0.0f, 100.0f, 60.0f, "%",  "how hard the exciter circuit is driven" },
        { "tone",   "Tone",     0.0f, 100.0f, 80.0f, "%",  "higher excites a wider band" },
        { "input",  "Input",  -24.0f,  24.0f,  0.0f, "dB", "level into the plug-in" },
        { "mix",    "Mix",      0.0f, 100.0f, 50.0f, "%",  "how much of the excited signal is added" },
        { "output", "Output", -24.0f,  24.0f,  0.0f, "dB", "level out of the plug-in" },
    }};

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
        std::array<std::optional<float>, parameterTable.size()> values;

        bool isBatch() const noexcept   { return outputDir != juce::File(); }
    };

    // Reads the command line (without the program name), left to right: a
    // --preset sets all five values at once, so a value given after it
    // overrides the preset's and one given before it is overridden. On a
    // usage error returns false and puts a one-line message into error.
    bool parseCommandLine (const juce::StringArray& args, Options& options, juce::String& error);

    juce::String helpText();
}
