#include "plugin/Parameters.h"

using namespace sorvane;

const juce::String driveID    { parameterInfos[parameterIndex::drive].id };
const juce::String driveName  { parameterInfos[parameterIndex::drive].name };
const juce::String toneID     { parameterInfos[parameterIndex::tone].id };
const juce::String toneName   { parameterInfos[parameterIndex::tone].name };
const juce::String inputID    { parameterInfos[parameterIndex::input].id };
const juce::String inputName  { parameterInfos[parameterIndex::input].name };
const juce::String mixID      { parameterInfos[parameterIndex::mix].id };
const juce::String mixName    { parameterInfos[parameterIndex::mix].name };
const juce::String outputID   { parameterInfos[parameterIndex::output].id };
const juce::String outputName { parameterInfos[parameterIndex::output].name };

namespace sorvane
{
    const ParameterInfo& parameterInfo (const juce::String& id)
    {
        for (const auto& info : parameterInfos)
            if (id == info.id)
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
