/*
 * Checks the processor's answers to a host. It accepts only a layout whose input and output are
 * both mono or both stereo, and by default has one named stereo bus each way that cannot be added
 * to or removed. It also checks fixed replies such as name, tail, MIDI, latency and bypass, a
 * single program whatever the index, and that an instance can be built and destroyed without
 * preparation. Layout cases run as a parameterised table, and each case is named after its name
 * field.
 */
#include "TestHelpers.h"

using namespace testing_helpers;

//==============================================================================
// The host contract: layouts, fixed answers, programs.

struct LayoutCase
{
    // Used as the test's name by the generator that ends the instantiation, and by PrintTo when a
    // case fails.
    const char* name;
    juce::AudioChannelSet in, out;
    bool accepted;
    friend void PrintTo (const LayoutCase& c, std::ostream* os)   { *os << c.name; }
};

class BusLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (BusLayouts, OnlyMatchingMonoOrStereoIsAccepted)
{
    SorvaneAudioProcessor processor;
    // The layout is only queried, not set, so the processor's own buses stay as they are between
    // cases.
    EXPECT_EQ (processor.checkBusesLayoutSupported (layoutOf (GetParam().in, GetParam().out)), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P (Table, BusLayouts, ::testing::Values (
    LayoutCase { "MonoToMono",       juce::AudioChannelSet::mono(),   juce::AudioChannelSet::mono(),   true },
    LayoutCase { "StereoToStereo",   juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
    LayoutCase { "MonoToStereo",     juce::AudioChannelSet::mono(),   juce::AudioChannelSet::stereo(), false },
    LayoutCase { "StereoToMono",     juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(),   false },
    LayoutCase { "Surround",         juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
    LayoutCase { "LcrToLcr",         juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), false },
    LayoutCase { "DisabledOutput",   juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), false },
    LayoutCase { "DisabledInput",    juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The outputs array is left empty rather than holding a disabled set, which is a separate case
// from DisabledOutput in the table.
TEST (BusLayouts, MissingBusesAreRefused)
{
    SorvaneAudioProcessor processor;
    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noOutput));
}

TEST (BusLayouts, BusesAreNamedAndStereoByDefault)
{
    SorvaneAudioProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    // A false answer from both calls keeps the bus count fixed at one in and one out.
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
}

TEST (HostContract, FixedAnswers)
{
    SorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Sorvane");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

TEST (HostContract, OneUnnamedProgramWhateverTheIndex)
{
    SorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);

    // The indices include a negative one and ones past the single program. Each is ignored: the
    // current program stays 0, and renaming leaves the name empty.
    for (int index : { -1, 0, 3, 1000 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (index), "");
    }
}

TEST (HostContract, ConstructedAndDestroyedWithoutPreparation)
{
    for (int i = 0; i < 4; ++i)
    {
        // Construction alone sets the parameter defaults, Drive 60 and Mix 50, with no call to
        // prepareToPlay.
        auto processor = std::make_unique<SorvaneAudioProcessor>();
        EXPECT_EQ (getParameter (*processor, driveID), 60.0f);
        EXPECT_EQ (getParameter (*processor, mixID), 50.0f);
        // The instance is destroyed inside the loop, so construction and destruction without
        // preparation happen four times over.
        processor.reset();
    }
}
