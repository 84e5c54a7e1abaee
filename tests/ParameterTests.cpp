/*
 * Checks the processor's five parameters against a table of expected IDs, names, ranges, defaults
 * and default texts. It also checks that normalised values set by a host reach the values the next
 * block runs on, and that values snap to hundredths. The free functions valueToText and
 * textToValue are tested through parameterised tables. Typed text must clamp to each range and
 * never give NaN or a value outside 0 to 1.
 */
#include "EngineTestSeam.h"
#include "TestHelpers.h"

using namespace testing_helpers;

struct ParameterSpec
{
    // A pointer to the plug-in's ID string, dereferenced so that IDs compare by value.
    const juce::String* id;
    const char* name;
    float start, end, defaultValue;
    const char* defaultText;
};

class ParameterLayout : public ::testing::Test
{
protected:
    SorvaneAudioProcessor processor;

    // Rows are in the order of getParameters(), which the first test walks by index. Input and
    // Output default to 0, which shows as "0" rather than "0.00".
    static inline const ParameterSpec expected[] {
        { &driveID,  "Drive",    0.0f, 100.0f, 60.0f, "60.00" },
        { &toneID,   "Tone",     0.0f, 100.0f, 80.0f, "80.00" },
        { &inputID,  "Input",  -24.0f,  24.0f,  0.0f, "0" },
        { &mixID,    "Mix",      0.0f, 100.0f, 50.0f, "50.00" },
        { &outputID, "Output", -24.0f,  24.0f,  0.0f, "0" },
    };
};

TEST_F (ParameterLayout, FiveParametersInLayoutOrderWithRangesDefaultsAndTexts)
{
    const auto& all = processor.getParameters();
    ASSERT_EQ (all.size(), 5);

    for (int index = 0; index < 5; ++index)
    {
        const auto& spec = expected[index];
        // The assertion that follows stops the test before any member is called on a parameter
        // that is not an AudioParameterFloat.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (all[index]);
        ASSERT_NE (parameter, nullptr);
        SCOPED_TRACE (spec.name);

        EXPECT_EQ (parameter->getParameterID(), *spec.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        // The limit of 100 characters is longer than every name, so none is cut short.
        EXPECT_EQ (parameter->getName (100), spec.name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (parameter->range.start, spec.start);
        EXPECT_EQ (parameter->range.end, spec.end);
        EXPECT_EQ (parameter->range.interval, 0.01f);
        EXPECT_EQ (parameter->range.skew, 1.0f);
        EXPECT_EQ (parameter->get(), spec.defaultValue);
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getCurrentValueAsText(), spec.defaultText);
        // For example, Drive's default of 60 on its 0 to 100 range normalises to 0.6.
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue(), parameter->convertTo0to1 (spec.defaultValue));
    }
}

TEST_F (ParameterLayout, HostChangesReachTheNextBlockRaw)
{
    // Worked values: Mix 0.25 on 0 to 100 is 25, Drive 0.5 is 50, and Input 0.25 on -24 to 24 is
    // -24 + 0.25 × 48 = -12.
    processor.parameters.getParameter (mixID)->setValueNotifyingHost (0.25f);
    processor.parameters.getParameter (driveID)->setValueNotifyingHost (0.5f);
    processor.parameters.getParameter (inputID)->setValueNotifyingHost (0.25f);

    // The new values are only read here; tone and output, which were left alone, must still show
    // their defaults of 80 and 0.
    processor.updateParameters();
    const auto& heard = processor.valuesInUse();
    EXPECT_EQ (heard.mix, 25.0f);
    EXPECT_EQ (heard.drive, 50.0f);
    EXPECT_EQ (heard.input, -12.0f);
    EXPECT_EQ (heard.tone, 80.0f);
    EXPECT_EQ (heard.output, 0.0f);
    // The engine receives drive and tone as plain values, not normalised ones.
    EXPECT_EQ (EngineTestSeam::drive (processor.engine), 50.0f);
    EXPECT_EQ (EngineTestSeam::tone (processor.engine), 80.0f);
}

TEST_F (ParameterLayout, ValuesSnapToHundredths)
{
    // With an interval of 0.01, 33.3333 snaps to 33.33. That value is not exact in float, hence
    // the ULP-based comparison.
    setParameter (processor, toneID, 33.3333f);
    EXPECT_FLOAT_EQ (getParameter (processor, toneID), 33.33f);
}

struct TextCase
{
    float value;
    const char* text;
    friend void PrintTo (const TextCase& c, std::ostream* os)   { *os << c.value << " -> " << c.text; }
};

class ValueToText : public ::testing::TestWithParam<TextCase> {};

TEST_P (ValueToText, ShowsZeroPlainlyAndEverythingElseWithTwoDecimals)
{
    EXPECT_EQ (sorvane::valueToText (GetParam().value, 0), GetParam().text);
}

// Anything whose magnitude is below half a hundredth, including -0.0, shows as "0" with no sign,
// while -0.01 keeps its sign.
INSTANTIATE_TEST_SUITE_P (Table, ValueToText, ::testing::Values (
    TextCase { 0.0f, "0" }, TextCase { 0.004f, "0" }, TextCase { -0.004f, "0" }, TextCase { -0.0f, "0" },
    TextCase { 0.01f, "0.01" }, TextCase { 0.5f, "0.50" }, TextCase { 60.0f, "60.00" },
    TextCase { -24.0f, "-24.00" }, TextCase { 100.0f, "100.00" }, TextCase { -0.01f, "-0.01" }));

struct ParseCase
{
    const char* text;
    float value;
    friend void PrintTo (const ParseCase& c, std::ostream* os)   { *os << '"' << c.text << "\" -> " << c.value; }
};

class TextToValue : public ::testing::TestWithParam<ParseCase> {};

TEST_P (TextToValue, ReadsTheLeadingNumber)
{
    EXPECT_FLOAT_EQ (sorvane::textToValue (GetParam().text), GetParam().value);
}

// Leading spaces are skipped and trailing text is ignored. Words, the empty string and "nan" all
// read as 0. 150 comes back unclamped, because clamping is the parameter's job.
INSTANTIATE_TEST_SUITE_P (Table, TextToValue, ::testing::Values (
    ParseCase { "0", 0.0f }, ParseCase { "12.5", 12.5f }, ParseCase { "-6", -6.0f }, ParseCase { "   3", 3.0f },
    ParseCase { "7.25 dB", 7.25f }, ParseCase { "loud", 0.0f }, ParseCase { "", 0.0f }, ParseCase { "150", 150.0f },
    ParseCase { "1e1", 10.0f }, ParseCase { "nan", 0.0f }));

TEST_F (ParameterLayout, TypedTextIsClampedToEachRange)
{
    for (const auto& spec : expected)
    {
        auto* parameter = processor.parameters.getParameter (*spec.id);
        SCOPED_TRACE (spec.name);
        // 150 lies above every range's end and -150 below every start, so after the round trip
        // through the normalised value each parameter must come back to its own end and start.
        EXPECT_EQ (parameter->convertFrom0to1 (parameter->getValueForText ("150")), spec.end);
        EXPECT_EQ (parameter->convertFrom0to1 (parameter->getValueForText ("-150")), spec.start);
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
            // A NaN fails both comparisons, so this check catches NaN as well as values out of
            // range.
            EXPECT_TRUE (normalised >= 0.0f && normalised <= 1.0f) << id->toStdString() << ": " << normalised;
        }
    }
}
