#include "Presets.h"

#include <string_view>

namespace sorvane::render
{
    namespace
    {
        constexpr bool tableOrderIs (std::initializer_list<std::string_view> ids)
        {
            size_t i = 0;

            for (auto id : ids)
                if (i >= parameterTable.size() || std::string_view (parameterTable[i++].id) != id)
                    return false;

            return i == parameterTable.size();
        }

        static_assert (tableOrderIs ({ "drive", "tone", "input", "mix", "output" }),
                       "presetValues() lists a preset's fields in parameterTable's order");

        juce::String nameKey (const juce::String& name)
        {
            return name.trim().toLowerCase().replaceCharacters ("-_", "  ");
        }

        // "35", "-1.5": as the table has it.
        juce::String formatValue (float value)
        {
            auto text = juce::String (value, 2);
            return text.containsChar ('.') ? text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".") : text;
        }
    }

    const FactoryPreset* findFactoryPreset (const juce::String& name)
    {
        const auto key = nameKey (name);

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

    std::array<float, parameterTable.size()> presetValues (const FactoryPreset& preset)
    {
        return { preset.drive, preset.tone, preset.input, preset.mix, preset.output };
    }

    juce::String factoryPresetTable()
    {
        int nameWidth = 6;

        for (const auto& preset : factoryPresets)
            nameWidth = juce::jmax (nameWidth, juce::String (preset.name).length() + 2);

        constexpr int valueWidth = 11;
        juce::String text = juce::String ("Preset").paddedRight (' ', nameWidth);

        for (const auto& info : parameterTable)
            text << (juce::String (info.displayName) + " " + info.unit).paddedLeft (' ', valueWidth);

        text << "  For\n";

        for (const auto& preset : factoryPresets)
        {
            text << juce::String (preset.name).paddedRight (' ', nameWidth);

            for (auto value : presetValues (preset))
                text << formatValue (value).paddedLeft (' ', valueWidth);

            text << "  " << preset.purpose << "\n";
        }

        return text;
    }
}
