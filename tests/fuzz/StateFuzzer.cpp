// libFuzzer target: arbitrary bytes as a state chunk for setStateInformation.
//
// Besides what the sanitizers catch, each input must leave the processor
// sound: every parameter finite and within its range, the engine hearing
// exactly what the parameters say, and the chunk either refused (the saved
// state does not change at all) or accepted into a state that restores to
// itself (saved, restored into the same processor and saved again: the same
// bytes). Every input starts from the same non-default state, so a finding
// replays on its own.

#include "../ProcessorHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace testing_helpers;

namespace
{
    [[noreturn]] void fail (const char* what, const juce::String& detail = {})
    {
        std::fprintf (stderr, "\nstate fuzzer: %s %s\n", what, detail.toRawUTF8());
        std::abort();
    }

    void checkParameters (SorvaneAudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

            if (ranged == nullptr)
                fail ("a parameter that is not ranged");

            const auto& range = ranged->getNormalisableRange();
            const auto normalised = ranged->getValue();
            const auto raw = processor.parameters.getRawParameterValue (ranged->paramID)->load();

            if (! (normalised >= 0.0f && normalised <= 1.0f))
                fail ("normalised value outside [0, 1] for", ranged->paramID + " = " + juce::String (normalised));

            if (! (std::isfinite (raw) && raw >= range.start && raw <= range.end))
                fail ("value outside its range for", ranged->paramID + " = " + juce::String (raw));

            if (heardByTheNextBlock (processor, ranged->paramID) != raw)
                fail ("the engine does not hear the parameter", ranged->paramID + ": engine "
                      + juce::String (heardByTheNextBlock (processor, ranged->paramID)) + ", parameter " + juce::String (raw));
        }
    }

    struct Session
    {
        Session()
        {
            const std::pair<const juce::String*, float> start[] {
                { &driveID, 21.0f }, { &toneID, 37.5f }, { &inputID, -5.0f }, { &mixID, 66.0f }, { &outputID, 3.25f }
            };

            for (const auto& [id, value] : start)
                setParameter (processor, *id, value);

            baseline = saveState (processor);
        }

        juce::ScopedJuceInitialiser_GUI juce;
        SorvaneAudioProcessor processor;
        juce::MemoryBlock baseline;
    };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Session session;
    auto& processor = session.processor;

    restoreState (processor, session.baseline);

    if (saveState (processor) != session.baseline)
        fail ("the baseline state does not restore to itself");

    processor.setStateInformation (data, (int) std::min<std::size_t> (size, 1 << 24));
    checkParameters (processor);

    const auto after = saveState (processor);

    if (after != session.baseline)
    {
        // Accepted: what was taken in must survive a save and a restore.
        restoreState (processor, after);
        checkParameters (processor);

        const auto again = saveState (processor);

        if (again != after)
            fail ("an accepted state does not restore to itself:",
                  "\nsaved     " + textOf (after) + "\nrestored  " + textOf (again));
    }

    return 0;
}
