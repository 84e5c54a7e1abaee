#pragma once

#include "Options.h"
#include "Outcome.h"

namespace sorvane::render
{
    // Writes the demo clip to options.demo.
    Outcome makeDemo (const Options& options);
}
