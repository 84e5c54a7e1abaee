/*
 * Looks up, lists and tabulates the entries of factoryPresets. Names are compared through a
 * normalised key, so user spelling and stored spelling only need to agree after that
 * normalisation. The table's columns follow parameterInfos.
 */
#include "Presets.h"

namespace sorvane::render
{
    namespace
    {
        juce::String nameKey (const juce::String& name)
        {
            // Both the query and each stored name pass through this, so "  Vocal_Air " and
            // "vocal-air" both become "vocal air".
            return name.trim().toLowerCase().replaceCharacters ("-_", "  ");
        }
    }

    const FactoryPreset* findFactoryPreset (const juce::String& name)
    {
        const auto key = nameKey (name);

        // The search is linear and the first match wins, so if two names share a key, the earlier
        // preset is always returned.
        for (const auto& preset : factoryPresets)
            if (nameKey (preset.name) == key)
                return &preset;

        return nullptr;
    }

    juce::StringArray factoryPresetNames()
    {
        juce::StringArray names;

        for (const auto& preset : factoryPresets)
            names.add (preset.name);

        return names;
    }

    juce::String factoryPresetTable()
    {
        // The width starts at 6, the length of the "Preset" heading, and widens to the longest
        // name plus two spaces of gap. A longest name of "Vocal Air" (9 characters) gives 11.
        int nameWidth = 6;

        for (const auto& preset : factoryPresets)
            nameWidth = juce::jmax (nameWidth, juce::String (preset.name).length() + 2);

        // paddedLeft only pads, so a heading or value longer than 11 characters is not cut. It
        // pushes the rest of that row to the right instead.
        constexpr int valueWidth = 11;
        juce::String text = juce::String ("Preset").paddedRight (' ', nameWidth);

        for (const auto& info : parameterInfos)
            text << (juce::String (info.name) + " " + info.unit).paddedLeft (' ', valueWidth);

        text << "  For\n";

        for (const auto& preset : factoryPresets)
        {
            text << juce::String (preset.name).paddedRight (' ', nameWidth);

            for (auto value : preset.values)
                text << tools::formatValue (value).paddedLeft (' ', valueWidth);

            text << "  " << preset.purpose << "\n";
        }

        return text;
    }
}
