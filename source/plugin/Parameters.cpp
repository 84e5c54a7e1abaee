#include "plugin/Parameters.h"

const juce::String driveID    { "drive" };
const juce::String driveName  { "Drive" };
const juce::String toneID     { "tone" };
const juce::String toneName   { "Tone" };
const juce::String inputID    { "input" };
const juce::String inputName  { "Input" };
const juce::String mixID      { "mix" };
const juce::String mixName    { "Mix" };
const juce::String outputID   { "output" };
const juce::String outputName { "Output" };

namespace sorvane
{
    const ParameterInfo parameterInfos[5] {
        { driveID,  driveName,    0.0f, 100.0f, 60.0f },
        { toneID,   toneName,     0.0f, 100.0f, 80.0f },
        { inputID,  inputName,  -24.0f,  24.0f,  0.0f },
        { mixID,    mixName,      0.0f, 100.0f, 50.0f },
        { outputID, outputName, -24.0f,  24.0f,  0.0f },
    };

    const ParameterInfo& parameterInfo (const juce::String& id)
    {
        for (const auto& info : parameterInfos)
            if (info.id == id)
                return info;

        jassertfalse;
        return parameterInfos[0];
    }

    juce::String valueToText (float value, int /*maximumStringLength*/)
    {
        // Anything that truncates to zero hundredths shows as a plain "0", so tiny
        // values of either sign never read "-0.00". Written as a comparison rather
        // than a cast so that no float is ever converted out of int range.
        if (std::abs (value * 100.0f) < 1.0f)
            return "0";

        return juce::String (value, 2);
    }

    float textToValue (const juce::String& text)
    {
        if (text == "0")
            return 0.0f;

        // JUCE reads "nan" as a NaN, which no clamp catches: it is no number.
        const auto value = text.getFloatValue();
        return std::isnan (value) ? 0.0f : value;
    }
}
