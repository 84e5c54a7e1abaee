#pragma once

#include "Options.h"
#include "Outcome.h"

namespace sorvane::render
{
    // The bundle to load: --plugin, or the first found of the usual places.
    Outcome findBundle (const Options& options, juce::File& bundle);

    // The places searched without --plugin, in order.
    juce::Array<juce::File> defaultBundleLocations();
}
