/*
 * Converts between the tools' Settings and the hosted plug-in's parameters, which are looked up by
 * name in the parameter table's order, and formats settings as text. applySettings finds its
 * parameters through findParameters, and settingsOf reads values back from pointers found the same
 * way.
 */
#include "Settings.h"

#include "PluginHost.h"

namespace sorvane::tools
{
    juce::String formatValue (float value)
    {
        // Two decimals, then trailing zeros and a bare point are cut. 60.00 gives "60" and -1.50
        // gives "-1.5", while a tiny negative value that prints as "-0.00" ends up as "0".
        auto text = juce::String (value, 2);

        // Trimming only where there is a point keeps a whole number's own zeros.
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

        return text == "-0" ? juce::String ("0") : text;
    }

    juce::String describe (const Settings& settings, const juce::String& separator)
    {
        juce::StringArray parts;

        for (std::size_t i = 0; i < numParameters; ++i)
            parts.add (juce::String (parameterInfos[i].name) + " " + juce::String (settings[i], 2) + " " + parameterInfos[i].unit);

        return parts.joinIntoString (separator);
    }

    juce::String compact (const Settings& settings)
    {
        juce::StringArray parts;

        for (auto value : settings.values)
            parts.add (formatValue (value));

        return parts.joinIntoString ("/");
    }

    bool findParameters (juce::AudioProcessor& plugin, std::array<juce::AudioProcessorParameter*, numParameters>& parameters,
                         juce::String& error)
    {
        for (std::size_t i = 0; i < numParameters; ++i)
        {
            parameters[i] = sorvane::host::findParameter (plugin, parameterInfos[i].name);

            // Stops at the first missing name; the entries before it are already filled in.
            if (parameters[i] == nullptr)
            {
                error = juce::String ("no ") + parameterInfos[i].name + " parameter";
                return false;
            }
        }

        return true;
    }

    bool applySettings (juce::AudioProcessor& plugin, const Settings& settings, juce::String& error)
    {
        std::array<juce::AudioProcessorParameter*, numParameters> parameters {};

        if (! findParameters (plugin, parameters, error))
            return false;

        // Each value is converted to the parameter's 0 to 1 range before it is set.
        for (std::size_t i = 0; i < numParameters; ++i)
            parameters[i]->setValueNotifyingHost (parameterInfos[i].toNormalised (settings[i]));

        return true;
    }

    Settings settingsOf (const std::array<juce::AudioProcessorParameter*, numParameters>& parameters)
    {
        Settings settings;

        for (std::size_t i = 0; i < numParameters; ++i)
        {
            const auto& info = parameterInfos[i];
            // Maps 0 to 1 linearly back onto start to end, then snaps to the step. For a range of
            // 0 to 100 with a step of 0.1, a stored 0.60004 gives 60.004, which rounds to 60.0.
            const auto value = info.start + parameters[i]->getValue() * (info.end - info.start);
            settings[i] = info.step * std::round (value / info.step) + 0.0f;   // + 0: no "-0.00"
        }

        return settings;
    }
}
