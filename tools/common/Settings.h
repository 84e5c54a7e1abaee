#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <FactoryPresets.h>
#include <ParameterTable.h>

#include <array>

namespace sorvane::tools
{
    // The plug-in's settings in the parameters' own units (%, dB), in the
    // parameter table's order; a new one holds the plug-in's defaults.
    struct Settings
    {
        std::array<float, numParameters> values = defaultValues();

        float& operator[] (std::size_t index) noexcept               { return values[index]; }
        float operator[] (std::size_t index) const noexcept          { return values[index]; }

        static Settings of (const FactoryPreset& preset)             { return { preset.values }; }

        static constexpr std::array<float, numParameters> defaultValues()
        {
            std::array<float, numParameters> defaults {};

            for (std::size_t i = 0; i < numParameters; ++i)
                defaults[i] = parameterInfos[i].defaultValue;

            return defaults;
        }
    };

    // A value as short as it reads: "60", "-1.5", "0.25".
    juce::String formatValue (float value);

    // "Drive 60.00 %  Tone 80.00 %  Input 0.00 dB  Mix 50.00 %  Output 0.00 dB",
    // with the given text between the settings.
    juce::String describe (const Settings& settings, const juce::String& separator);

    // "60/80/0/50/0": the values alone, in table order.
    juce::String compact (const Settings& settings);

    // The hosted plug-in's parameters in table order, found by display name;
    // on failure says which one is missing.
    bool findParameters (juce::AudioProcessor& plugin, std::array<juce::AudioProcessorParameter*, numParameters>& parameters,
                         juce::String& error);

    // Sets every value on the hosted plug-in, as a host's automation does:
    // the plug-in takes them in at its next block.
    bool applySettings (juce::AudioProcessor& plugin, const Settings& settings, juce::String& error);

    // What the hosted plug-in holds now, read back from its parameters.
    Settings settingsOf (const std::array<juce::AudioProcessorParameter*, numParameters>& parameters);
}
