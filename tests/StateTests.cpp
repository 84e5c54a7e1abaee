// The processor's saved state: the chunk it saves, and what every chunk a
// host hands back does to it. First states as saved and restored; then
// damaged and hostile ones, from a broken project file or a hostile source:
// whatever they say, every parameter ends finite and within its range, the
// engine hears only such values, and the chunk is read within its own bytes.
// The fuzzers (tests/fuzz) search for more of these; the cases they found live
// here. The same through the built bundles, VST3 and LV2, is in
// host/HostedStateTests.cpp.

#include "StressSupport.h"
#include "TestHelpers.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using namespace testing_helpers;

namespace
{
    const juce::String fullState = R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)"
                                   R"(<PARAM id="drive" value="12.5"/><PARAM id="input" value="-3.0"/>)"
                                   R"(<PARAM id="mix" value="75.0"/><PARAM id="output" value="6.0"/>)"
                                   R"(<PARAM id="tone" value="40.0"/></PARAMETERS>)";

    // In layout order: drive, tone, input, mix, output.
    std::array<float, 5> allValues (SorvaneAudioProcessor& p)
    {
        std::array<float, 5> values {};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = getParameter (p, *parameterIDs[i]);
        return values;
    }

    // Snapping to hundredths is done in float and may land an ulp off the literal.
    void expectValues (const std::array<float, 5>& actual, const std::array<float, 5>& expected)
    {
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR (actual[i], expected[i], 1e-4f) << "parameter " << i;
    }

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
}

//==============================================================================
TEST (StateSave, ChunkIsMagicLengthOneLineXmlAndZero)
{
    SorvaneAudioProcessor processor;
    juce::MemoryBlock block ("previous contents that must go", 30);
    processor.getStateInformation (block);

    const auto* bytes = static_cast<const char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String xml (bytes + 8, block.getSize() - 9);
    EXPECT_EQ (xml, R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)"
                    R"(<PARAM id="drive" value="60.0"/><PARAM id="input" value="0.0"/>)"
                    R"(<PARAM id="mix" value="50.0"/><PARAM id="output" value="0.0"/>)"
                    R"(<PARAM id="tone" value="80.0"/></PARAMETERS>)");
}

TEST (StateSave, SavingTwiceGivesIdenticalBytes)
{
    SorvaneAudioProcessor processor;
    setParameter (processor, driveID, 33.33f);
    EXPECT_EQ (saveState (processor), saveState (processor));
}

TEST (StateRestore, RoundTripIntoAFreshInstanceKeepsEveryValue)
{
    SorvaneAudioProcessor source;
    setParameter (source, driveID, 12.34f);
    setParameter (source, toneID, 99.99f);
    setParameter (source, inputID, -23.5f);
    setParameter (source, mixID, 0.0f);
    setParameter (source, outputID, 7.77f);
    const auto chunk = saveState (source);

    SorvaneAudioProcessor restored;
    restoreState (restored, chunk);

    EXPECT_EQ (allValues (restored), allValues (source));
    EXPECT_EQ (heardByTheNextBlock (restored, driveID), getParameter (source, driveID));
    EXPECT_EQ (heardByTheNextBlock (restored, outputID), getParameter (source, outputID));
    EXPECT_EQ (saveState (restored), chunk);
}

struct AcceptedCase
{
    const char* name;
    juce::String xml;
    std::array<float, 5> expected; // drive, tone, input, mix, output
    friend void PrintTo (const AcceptedCase& c, std::ostream* os)   { *os << c.name; }
};

class AcceptedChunks : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P (AcceptedChunks, SetWhatTheyCarry)
{
    SorvaneAudioProcessor processor;
    setParameter (processor, driveID, 21.0f);
    const auto chunk = stateChunk (GetParam().xml);

    restoreState (processor, chunk);

    expectValues (allValues (processor), GetParam().expected);

    // The engine hears the restored values, and the next save carries them.
    EXPECT_EQ (heardByTheNextBlock (processor, driveID), getParameter (processor, driveID));
    SorvaneAudioProcessor again;
    const auto saved = saveState (processor);
    restoreState (again, saved);
    EXPECT_EQ (allValues (again), allValues (processor));
}

INSTANTIATE_TEST_SUITE_P (Table, AcceptedChunks, ::testing::Values (
    AcceptedCase { "Full", fullState, { 12.5f, 40.0f, -3.0f, 75.0f, 6.0f } },
    AcceptedCase { "LowerCaseRoot", "<parameters><PARAM id=\"mix\" value=\"10.0\"/></parameters>", { 21.0f, 80.0f, 0.0f, 10.0f, 0.0f } },
    AcceptedCase { "NoChildrenKeepsValues", "<Parameters/>", { 21.0f, 80.0f, 0.0f, 50.0f, 0.0f } },
    AcceptedCase { "NaNValueMeansDefault", "<PARAMETERS><PARAM id=\"drive\" value=\"nan\"/><PARAM id=\"mix\" value=\"inf\"/></PARAMETERS>", { 60.0f, 80.0f, 0.0f, 100.0f, 0.0f } },
    AcceptedCase { "MissingValueMeansDefault", "<PARAMETERS><PARAM id=\"drive\"/></PARAMETERS>", { 60.0f, 80.0f, 0.0f, 50.0f, 0.0f } },
    AcceptedCase { "OutOfRangeIsClampedAndSnapped", "<PARAMETERS><PARAM id=\"input\" value=\"99\"/><PARAM id=\"drive\" value=\"33.333\"/></PARAMETERS>", { 33.33f, 80.0f, 24.0f, 50.0f, 0.0f } },
    AcceptedCase { "LaterDuplicateWins", "<PARAMETERS><PARAM id=\"tone\" value=\"1.0\"/><PARAM id=\"tone\" value=\"2.0\"/></PARAMETERS>", { 21.0f, 2.0f, 0.0f, 50.0f, 0.0f } },
    AcceptedCase { "MatchedByIdNotTag", "<PARAMETERS><KNOB id=\"output\" value=\"-5.0\"/><PARAM id=\"unknown\" value=\"3\"/></PARAMETERS>", { 21.0f, 80.0f, 0.0f, 50.0f, -5.0f } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (StateRestore, UnknownChildrenAreKeptAndSavedAgain)
{
    SorvaneAudioProcessor processor;
    const auto chunk = stateChunk ("<PARAMETERS><PARAM id=\"unknown\" value=\"3\"/></PARAMETERS>");
    restoreState (processor, chunk);

    const auto saved = saveState (processor);
    const auto xml = textOf (saved);
    EXPECT_TRUE (xml.contains ("id=\"unknown\""));
    EXPECT_TRUE (xml.contains ("id=\"drive\""));
}

//==============================================================================
// Damaged and hostile chunks.

TEST (StateRestore, TruncatedLengthIsCutAtTheEndOfTheData)
{
    SorvaneAudioProcessor processor;
    const auto chunk = stateChunk (fullState, 1 << 30, false);
    restoreState (processor, chunk);
    EXPECT_EQ (getParameter (processor, driveID), 12.5f);
}

struct ChunkCase
{
    const char* name;
    std::function<juce::MemoryBlock()> make;
    friend void PrintTo (const ChunkCase& c, std::ostream* os)   { *os << c.name; }
};

class RefusedChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P (RefusedChunks, ChangeNothing)
{
    SorvaneAudioProcessor processor;
    setParameter (processor, driveID, 21.0f);
    const auto before = saveState (processor);
    const auto chunk = GetParam().make();

    restoreState (processor, chunk);

    EXPECT_EQ (saveState (processor), before);
    EXPECT_EQ (heardByTheNextBlock (processor, driveID), 21.0f);
}

INSTANTIATE_TEST_SUITE_P (Table, RefusedChunks, ::testing::Values (
    ChunkCase { "Empty",             [] { return juce::MemoryBlock(); } },
    ChunkCase { "EightBytes",        [] { auto c = stateChunk (fullState); c.setSize (8); return c; } },
    ChunkCase { "WrongMagic",        [] { auto c = stateChunk (fullState); static_cast<char*> (c.getData())[0] = 'X'; return c; } },
    ChunkCase { "BareXml",           [] { return juce::MemoryBlock (fullState.toRawUTF8(), fullState.getNumBytesAsUTF8()); } },
    ChunkCase { "ZeroLength",        [] { return stateChunk (fullState, 0); } },
    ChunkCase { "NegativeLength",    [] { return stateChunk (fullState, (int) 0x80000010); } },
    ChunkCase { "FirstTextByteZero", [] { auto c = stateChunk (" " + fullState); static_cast<char*> (c.getData())[8] = 0; return c; } },
    ChunkCase { "CutMidTag",         [] { return stateChunk (fullState, 60, false); } },
    ChunkCase { "Malformed",         [] { return stateChunk ("<PARAMETERS><PARAM id=\"drive\" value=\"1\"</PARAMETERS>"); } },
    ChunkCase { "WrongRoot",         [] { return stateChunk ("<STATE><PARAM id=\"drive\" value=\"1.0\"/></STATE>"); } },
    ChunkCase { "NotXml",            [] { return stateChunk ("drive=1.0"); } },
    ChunkCase { "HugeLengthNoData",  [] { return stateChunk ("", 0x7fffffff, false); } },
    ChunkCase { "DeeplyNested",      [] { return stateChunk ("<PARAMETERS>" + juce::String::repeatedString ("<a>", 200000)
                                                             + juce::String::repeatedString ("</a>", 200000) + "</PARAMETERS>"); } },
    ChunkCase { "InstructionInside", [] { return stateChunk ("<PARAMETERS><PARAM id=\"drive\" value=\"3\"/><?x?> 7</PARAMETERS>"); } },
    ChunkCase { "RepeatedAttribute", [] { return stateChunk ("<PARAMETERS><PARAM id=\"drive\" value=\"13\" value=\"-3.5\"/></PARAMETERS>"); } },
    ChunkCase { "TrailingLeadByte",  [] { auto c = stateChunk ("<PARAMETERS", 1 << 20, false); c.append ("\xf0", 1); return c; } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Random and mutated chunks: nothing may crash, and every parameter ends
// finite and within its range, whether the chunk was taken or refused.
TEST (StateRestore, RandomAndMutatedChunksAreHarmless)
{
    juce::Random random (20261213);
    SorvaneAudioProcessor reference;
    const auto valid = saveState (reference);

    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        juce::MemoryBlock chunk;

        if (iteration % 3 == 0)
        {
            chunk.setSize ((size_t) random.nextInt (64));
            random.fillBitsRandomly (chunk.getData(), chunk.getSize());

            if (chunk.getSize() >= 4 && random.nextBool())
                chunk.copyFrom ("VC2!", 0, 4);
        }
        else
        {
            chunk = valid;
            auto* bytes = static_cast<juce::uint8*> (chunk.getData());

            for (int flips = 1 + random.nextInt (6); --flips >= 0;)
                bytes[random.nextInt ((int) chunk.getSize())] = (juce::uint8) random.nextInt (256);

            if (random.nextInt (4) == 0)
                chunk.setSize ((size_t) random.nextInt ((int) chunk.getSize()));
        }

        SorvaneAudioProcessor processor;
        restoreState (processor, chunk);

        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto value = ranged->convertFrom0to1 (ranged->getValue());
            const auto& range = ranged->getNormalisableRange();
            ASSERT_TRUE (std::isfinite (value) && value >= range.start && value <= range.end)
                << ranged->paramID << " = " << value << " after chunk " << iteration;
        }
    }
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
