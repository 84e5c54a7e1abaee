// State chunks and parameter texts from a broken or hostile source: whatever
// they say, every parameter ends finite and within its range, the engine hears
// only such values, and the chunk is read within its own bytes. The fuzzers
// (tests/fuzz) search for more of these; the cases they found live here.

#include "StressSupport.h"
#include "TestHelpers.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using namespace testing_helpers;

namespace
{
    // Every parameter finite and in range, the engine hearing the same, and a
    // block of audio clean.
    void expectSound (SorvaneAudioProcessor& processor)
    {
        for (auto* id : parameterIDs)
        {
            auto* parameter = processor.parameters.getParameter (*id);
            const auto& range = parameter->getNormalisableRange();
            const auto raw = getParameter (processor, *id);
            SCOPED_TRACE (id->toStdString());

            EXPECT_TRUE (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f) << parameter->getValue();
            EXPECT_TRUE (std::isfinite (raw) && raw >= range.start && raw <= range.end) << raw;
            EXPECT_EQ (heardByTheNextBlock (processor, *id), raw);
        }

        processor.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        stress::SignalSource source (stress::Signal::noise, 48000.0, 1);
        source.fill (buffer, 2, 256);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        stress::OutputAudit audit;
        audit.check (buffer, 2, 256);
        EXPECT_TRUE (audit.passed()) << audit.describe();
    }

    const char* const hostileNumbers[] { "nan", "NaN", "-nan", "+nan", "inf", "-inf", "1e39", "-1e39", "1e-45", "", "x" };
}

TEST (HostileState, ValuesThatAreNoNumberNeverReachTheParameters)
{
    // Each value alone, given twice (juce keeps both copies of an attribute
    // given twice), and after a good one.
    const char* const forms[] { "value=\"%\"", "value=\"%\" value=\"%\"", "value=\"3\" value=\"%\"" };

    for (const auto* number : hostileNumbers)
    {
        for (const auto* form : forms)
        {
            for (auto* id : parameterIDs)
            {
                const auto attributes = juce::String (form).replace ("%", number);
                SCOPED_TRACE (attributes.toStdString() + " for " + id->toStdString());
                SorvaneAudioProcessor processor;
                restoreState (processor, stateChunk ("<PARAMETERS><PARAM id=\"" + *id + "\" " + attributes + "/></PARAMETERS>"));
                expectSound (processor);
            }
        }
    }
}

// The chunk's text is decoded from UTF-8; a multi-byte sequence cut off by
// the end of the text must not make the reader step over the end. Every lead
// byte, at every alignment of the text's length (which decides whether the
// string has spare bytes after its end for a misstep to land in).
TEST (HostileState, TextEndingInACutOffCharacterIsReadWithinTheChunk)
{
    for (const char lead : { '\xc3', '\xe2', '\xf0', '\xf8', '\xff' })
    {
        for (int padding = 0; padding < 8; ++padding)
        {
            for (int repeats : { 1, 2, 7 })
            {
                SorvaneAudioProcessor processor;
                setParameter (processor, driveID, 21.0f);
                const auto before = saveState (processor);

                juce::MemoryBlock text;
                const juce::String start = "<PARAMETERS><PARAM id=\"drive\" value=\"3\"/>" + juce::String::repeatedString (" ", padding);
                text.append (start.toRawUTF8(), start.getNumBytesAsUTF8());

                for (int i = 0; i < repeats; ++i)
                    text.append (&lead, 1);

                restoreState (processor, stateChunkOfBytes (text, (int) text.getSize(), false));

                // Not well-formed XML: refused, nothing changed.
                EXPECT_EQ (saveState (processor), before) << "lead byte " << (int) (unsigned char) lead << ", padding " << padding;
            }
        }
    }
}

// Only well-formed UTF-8 is read: no overlong forms, no surrogates, nothing
// above U+10FFFF, no stray continuation bytes. Each sequence sits in an
// attribute the reader ignores, so a chunk that is let through applies its
// drive value. (The fuzzer's find was "\xC1\xB2", an overlong form that came
// back different at every save and restore.)
TEST (HostileState, OnlyWellFormedUtf8IsRead)
{
    struct Case { const char* bytes; bool wellFormed; };

    const Case cases[] {
        { "A",                  true },
        { "\xC3\xA9",           true },    // U+00E9
        { "\xE2\x82\xAC",       true },    // U+20AC
        { "\xED\x9F\xBF",       true },    // U+D7FF, just below the surrogates
        { "\xEE\x80\x80",       true },    // U+E000, just above them
        { "\xF0\x9F\x8E\x9A",   true },    // U+1F39A
        { "\xF4\x8F\xBF\xBF",   true },    // U+10FFFF
        { "\xC1\xB2",           false },   // overlong 'r'
        { "\xC0\x80",           false },   // overlong NUL
        { "\xE0\x80\xAF",       false },   // overlong '/'
        { "\xE0\x9F\xBF",       false },   // overlong U+07FF
        { "\xF0\x8F\xBF\xBF",   false },   // overlong U+FFFF
        { "\xED\xA0\x80",       false },   // U+D800, a surrogate
        { "\xED\xBF\xBF",       false },   // U+DFFF
        { "\xF4\x90\x80\x80",   false },   // U+110000
        { "\xF5\x80\x80\x80",   false },
        { "\xFF",               false },
        { "\x80",               false },   // a continuation byte alone
        { "\xC3",               false },   // cut short before more text
        { "\xE2\x82",           false },
    };

    for (const auto& c : cases)
    {
        SorvaneAudioProcessor processor;
        setParameter (processor, driveID, 21.0f);
        // Put together byte by byte: juce::String would mend bad bytes.
        const auto text = std::string ("<PARAMETERS><PARAM id=\"drive\" value=\"34\" note=\"") + c.bytes + "\"/></PARAMETERS>";
        restoreState (processor, stateChunkOfBytes (juce::MemoryBlock (text.data(), text.size()), (int) text.size()));
        EXPECT_EQ (getParameter (processor, driveID), c.wellFormed ? 34.0f : 21.0f) << juce::String::toHexString (c.bytes, (int) std::strlen (c.bytes));
    }
}

// Whatever a chunk sets, the state saved afterwards has to bring back the
// same sound: restored into a fresh instance, every parameter the same. An
// attribute given twice is kept twice by juce's ValueTree; the parameter reads
// the first copy, while the saved XML keeps the last (the fuzzer's find).
TEST (HostileState, TheStateSavedAfterARestoreBringsBackTheSameValues)
{
    const char* const xmls[] {
        "<PARAMETERS><PARAM id=\"drive\" value=\"13\" value=\"-3.5\"/></PARAMETERS>",
        "<PARAMETERS><PARAM id=\"mix\" value=\"20\" value=\"80\"/></PARAMETERS>",
        "<PARAMETERS><PARAM id=\"tone\" id=\"drive\" value=\"40\"/></PARAMETERS>",
        "<PARAMETERS><PARAM id=\"output\" value=\"5\"/><PARAM id=\"output\" value=\"-7\"/></PARAMETERS>",
    };

    for (const auto* xml : xmls)
    {
        SCOPED_TRACE (xml);
        SorvaneAudioProcessor restored, fresh;
        restoreState (restored, stateChunk (xml));

        const auto saved = saveState (restored);
        restoreState (fresh, saved);

        for (auto* id : parameterIDs)
            EXPECT_EQ (getParameter (fresh, *id), getParameter (restored, *id)) << id->toStdString();

        EXPECT_EQ (saveState (fresh), saved);
    }
}

// A restore has to come back. Each chunk is restored on a thread of its own,
// given a few seconds; one that is still running then is reported and left
// behind (with its processor) for the end of the test process to stop.
TEST (HostileState, EveryRestoreReturns)
{
    const char* const texts[] {
        // A processing instruction inside an element, then text: JUCE 7.0.5's
        // XmlDocument skips the instruction as white space, then rolls back to
        // before it to read the text, and goes round for ever (the fuzzer's
        // find, reduced).
        "<M><?\?>R",
        "<PARAMETERS><?pi?>text</PARAMETERS>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"drive\" value=\"3\"/><?x?> 7</PARAMETERS>",
        // Neighbours that must keep working.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><?x?> <PARAM id=\"drive\" value=\"3\"/></PARAMETERS>",
        "<PARAMETERS><!-- note --> text</PARAMETERS>",
    };

    for (const auto* text : texts)
    {
        auto* processor = new SorvaneAudioProcessor();
        const auto chunk = stateChunk (text);
        auto finished = std::make_shared<std::atomic<bool>> (false);

        std::thread restore ([processor, chunk, finished]
        {
            processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
            *finished = true;
        });

        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        while (! *finished && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);

        if (! *finished)
        {
            restore.detach();
            ADD_FAILURE() << "setStateInformation did not return within 5 s for: " << text;
            continue;
        }

        restore.join();
        expectSound (*processor);
        delete processor;
    }
}

// A character reference cut off by the end of the text: JUCE's parser reads
// the hex digits up to whatever stops them and then steps over it, the end of
// the text included (the fuzzer's find, reduced to "<?xml?><P>&#x"). Caught by
// AddressSanitizer; here the chunk must be refused and change nothing.
TEST (HostileState, TextEndingInsideACharacterReferenceIsReadWithinTheChunk)
{
    for (const char* end : { "&#x", "&#x1", "&#x1F60", "&#X12345678", "&#", "&#1", "&#x41;&#x" })
    {
        for (int padding = 0; padding < 8; ++padding)
        {
            SorvaneAudioProcessor processor;
            setParameter (processor, driveID, 21.0f);
            const auto before = saveState (processor);
            restoreState (processor, stateChunk ("<?xml?><PARAMETERS><PARAM id=\"drive\" value=\"3\"/><P>"
                                                 + juce::String::repeatedString (" ", padding) + end));

            EXPECT_EQ (saveState (processor), before) << end << " after " << padding << " spaces";
        }
    }
}

TEST (HostileText, TextThatIsNoNumberGivesNoNaN)
{
    SorvaneAudioProcessor processor;

    for (const auto* number : hostileNumbers)
    {
        SCOPED_TRACE (number);
        EXPECT_FALSE (std::isnan (sorvane::textToValue (number)));

        for (auto* id : parameterIDs)
        {
            const auto normalised = processor.parameters.getParameter (*id)->getValueForText (number);
            EXPECT_TRUE (normalised >= 0.0f && normalised <= 1.0f) << id->toStdString() << ": " << normalised;
        }
    }
}
