#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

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

    // What a job ended with: an exit code and, unless it is exitOk, one line
    // naming the problem.
    struct Outcome
    {
        int code = exitOk;
        juce::String message;

        static Outcome ok()                                           { return {}; }
        static Outcome fail (int code, const juce::String& message)   { return { code, message }; }
        bool failed() const noexcept                                  { return code != exitOk; }
    };

    // Set from a signal handler; a render in progress stops at the next block
    // and leaves no output behind.
    extern std::atomic<bool> stopRequested;
}
