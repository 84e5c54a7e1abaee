// libFuzzer target: arbitrary text typed into a parameter's value box, or
// handed over by a host as automation text.
//
// sorvane::textToValue may read any number (the parameter clamps it), but
// never a NaN, which no clamp can catch. Through each parameter the text must
// land within [0, 1], and the text shown for that value must read back to it
// within one step of the parameter's grid.

#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    [[noreturn]] void fail (const char* what, const juce::String& text, const juce::String& detail)
    {
        std::fprintf (stderr, "\nparameter text fuzzer: %s for \"%s\": %s\n", what, text.toRawUTF8(), detail.toRawUTF8());
        std::abort();
    }

    struct Session
    {
        juce::ScopedJuceInitialiser_GUI juce;
        SorvaneAudioProcessor processor;
    };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Session session;

    // As a host or a text box hands it over: a juce::String decoded from
    // UTF-8. The copy is zero-padded so that a sequence cut off at the end
    // cannot make the decoder read past the input.
    std::vector<char> padded (size + 4, 0);
    std::copy (data, data + size, padded.begin());
    const auto text = juce::String::fromUTF8 (padded.data(), (int) size);

    const auto plain = sorvane::textToValue (text);

    if (std::isnan (plain))
        fail ("textToValue gave NaN", text, {});

    for (auto* parameter : session.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto& range = ranged->getNormalisableRange();
        const auto oneStep = range.interval / (range.end - range.start);

        const auto normalised = ranged->getValueForText (text);

        if (! (normalised >= 0.0f && normalised <= 1.0f))
            fail ("getValueForText outside [0, 1]", text, ranged->paramID + ": " + juce::String (normalised));

        const auto shown = ranged->getText (normalised, 1024);
        const auto readBack = ranged->getValueForText (shown);

        if (! (std::abs (readBack - normalised) <= oneStep))
            fail ("the shown text does not read back", text,
                  ranged->paramID + ": " + juce::String (normalised) + " shows as \"" + shown + "\", reads back as " + juce::String (readBack));

        const auto shownPlain = sorvane::valueToText (ranged->convertFrom0to1 (normalised), 1024);

        if (! (std::abs (sorvane::textToValue (shownPlain) - ranged->convertFrom0to1 (normalised)) <= range.interval))
            fail ("valueToText does not read back", text, ranged->paramID + ": \"" + shownPlain + "\"");
    }

    return 0;
}
