#pragma once

#include <juce_core/juce_core.h>

#include <ParameterTable.h>

// Identifiers and display names of the five automatable parameters, from the
// parameter table. They are shared by every instance and by the editor; hosts
// store automation under the IDs, so they never change.
extern const juce::String driveID;
extern const juce::String driveName;
extern const juce::String toneID;
extern const juce::String toneName;
extern const juce::String inputID;
extern const juce::String inputName;
extern const juce::String mixID;
extern const juce::String mixName;
extern const juce::String outputID;
extern const juce::String outputName;

namespace sorvane
{
    // The parameter table's entry for an ID.
    const ParameterInfo& parameterInfo (const juce::String& id);

    // Parameter text as hosts and the knob boxes show it: "0" for anything
    // under a hundredth, otherwise two fixed decimals.
    juce::String valueToText (float value, int maximumStringLength);

    // Reads the leading number of the text (0 if there is none, or if it is
    // NaN); the parameter clamps and snaps it.
    float textToValue (const juce::String& text);
}
