#pragma once

#include "Options.h"
#include "Outcome.h"

namespace sorvane::render
{
    // Renders every file of options.inputs into options.outputDir under its
    // own name, format and bit depth, options.jobs files at once (each with a
    // fresh plug-in instance, so every file comes out as a render of it alone
    // would), and prints a table of the results. A file that fails is
    // reported and the others still render; the outcome is then
    // exitSomeFilesFailed. Must be called on the message thread.
    Outcome renderBatch (const Options& options);

    // The processor cores this process may run on: the default for --jobs.
    int availableCores();
}
