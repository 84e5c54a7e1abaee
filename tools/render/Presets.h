#pragma once

#include "Options.h"

#include <FactoryPresets.h>

namespace sorvane::render
{
    // The factory presets, from presets/factory-presets.tsv by way of the
    // header the build makes from it.

    // By name, ignoring case and taking '-' or '_' for a space ("vocal-air"
    // finds "Vocal Air"); nullptr for none.
    const FactoryPreset* findFactoryPreset (const juce::String& name);

    juce::StringArray factoryPresetNames();

    // What --list-presets prints: a header and one row per preset with its
    // values and what it is for.
    juce::String factoryPresetTable();
}
