// sorvane-render: runs an audio file through the Sorvane VST3 and writes the
// result, with levels and, on request, a spectrum chart. See --help.

#include "Batch.h"
#include "MakeDemo.h"
#include "Options.h"
#include "Presets.h"
#include "Render.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

namespace
{
    extern "C" void requestStop (int)
    {
        sorvane::render::stopRequested.store (true);
    }

    int reportFailure (const sorvane::render::Outcome& outcome)
    {
        std::cerr << "sorvane-render: " << outcome.message << std::endl;
        return outcome.code;
    }
}

int main (int argc, char* argv[])
{
    using namespace sorvane::render;

    // Ctrl-C stops between blocks so the temporary output is cleaned up, and a
    // file size limit (POSIX's) is reported as a failed write instead of
    // killing us half-way through one.
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);
   #ifdef SIGXFSZ
    std::signal (SIGXFSZ, SIG_IGN);
   #endif

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    juce::String error;

    if (! parseCommandLine (args, options, error))
        return reportFailure (Outcome::fail (exitUsage, error));

    if (options.help)
    {
        std::cout << helpText();
        return exitOk;
    }

    if (options.version)
    {
        std::cout << "sorvane-render " SORVANE_VERSION "\n";
        return exitOk;
    }

    if (options.listPresets)
    {
        std::cout << factoryPresetTable();
        return exitOk;
    }

    // JUCE's VST3 hosting runs on a message thread; this one is it.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    const auto outcome = options.demo != juce::File() ? makeDemo (options)
                       : options.isBatch()            ? renderBatch (options)
                                                      : renderFile (options);

    if (outcome.failed())
        return reportFailure (outcome);

    return exitOk;
}
