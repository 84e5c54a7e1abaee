#include "TestHelpers.h"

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
}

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
