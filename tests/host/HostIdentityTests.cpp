// What a host learns of the built Sorvane.vst3 and asks of it outside the
// audio: its name, version and category, the layouts it takes, its parameters
// and their texts, its programs, and its editor's size.

#include "HostFixture.h"

#include <algorithm>
#include <limits>
#include <vector>

TEST_F (HostedSorvane, FactoryReportsNameVersionAndCategory)
{
    juce::PluginDescription description;
    ASSERT_TRUE (sorvane::host::describeVST3 (sorvane::test::vst3Bundle(), description));

    EXPECT_EQ (description.name, "Sorvane");
    EXPECT_EQ (description.version, "1.3.0");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_EQ (description.manufacturerName, "Sorvane Audio");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.pluginFormatName, "VST3");

    EXPECT_EQ (plugin->getName(), "Sorvane");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (plugin->hasEditor());
}

TEST_F (HostedSorvane, AcceptsMonoAndStereoOnly)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };

    for (const auto& c : { Case { Set::stereo(), Set::stereo(), true }, Case { Set::mono(), Set::mono(), true },
                           Case { Set::mono(), Set::stereo(), false }, Case { Set::stereo(), Set::mono(), false },
                           Case { Set::create5point1(), Set::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->setBusesLayout (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A refused layout leaves the last accepted one in place.
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 1);
}

struct HostedParameter
{
    const char* name;
    const char* atZero;
    const char* atHalf;
    const char* atOne;
    const char* atDefault;
};

TEST_F (HostedSorvane, ParametersAsAHostSeesThem)
{
    // JUCE's VST3 wrapper adds its own "Bypass" parameter after ours.
    const auto& all = plugin->getParameters();
    ASSERT_EQ (all.size(), 6);
    EXPECT_TRUE (all[5]->getName (64).containsIgnoreCase ("Bypass"));

    const HostedParameter expected[] {
        { "Drive",  "0", "50.00", "100.00", "60.00" },
        { "Tone",   "0", "50.00", "100.00", "80.00" },
        { "Input",  "-24.00", "0", "24.00", "0" },
        { "Mix",    "0", "50.00", "100.00", "50.00" },
        { "Output", "-24.00", "0", "24.00", "0" },
    };

    for (int index = 0; index < 5; ++index)
    {
        const auto& e = expected[index];
        auto* p = all[index];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (p->getName (64), e.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getText (0.0f, 64), e.atZero);
        EXPECT_EQ (p->getText (0.5f, 64), e.atHalf);
        EXPECT_EQ (p->getText (1.0f, 64), e.atOne);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), e.atDefault);
        EXPECT_EQ (p->getCurrentValueAsText(), e.atDefault);
        EXPECT_FLOAT_EQ (p->getValueForText ("150"), 1.0f);
    }
}

TEST_F (HostedSorvane, ProgramsAnswerForAnyIndex)
{
    for (int index : { -1, 0, 1, 3, 1000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE (index);
        plugin->setCurrentProgram (index);
        EXPECT_EQ (plugin->getProgramName (index), "");
        plugin->changeProgramName (index, "renamed");
        EXPECT_GE (plugin->getCurrentProgram(), 0);
        EXPECT_LE (plugin->getCurrentProgram(), std::max (0, plugin->getNumPrograms() - 1));
    }

    // And the state is untouched by all of that.
    auto fresh = sorvane::test::loadSorvane();
    ASSERT_NE (fresh, nullptr);
    EXPECT_EQ (sorvane::test::saveState (*plugin), sorvane::test::saveState (*fresh));
}

// getText at many normalised values, read back with getValueForText: the
// same value within one step of the parameter's grid, and the text stable.
TEST_F (HostedSorvane, ParameterTextsRoundTripAtManyValues)
{
    struct Grid { const char* name; float start, end, interval; };
    const Grid grids[] { { "Drive", 0, 100, 0.01f }, { "Tone", 0, 100, 0.01f }, { "Input", -24, 24, 0.01f },
                         { "Mix", 0, 100, 0.01f }, { "Output", -24, 24, 0.01f } };
    juce::Random random (17);
    int checked = 0;

    for (const auto& grid : grids)
    {
        auto& p = parameter (grid.name);
        const auto oneStep = grid.interval / (grid.end - grid.start);
        std::vector<float> values;

        for (int i = 0; i <= 1000; ++i)
            values.push_back ((float) i / 1000.0f);

        for (int i = 0; i < 500; ++i)
            values.push_back (random.nextFloat());

        for (float v : { 1.0e-7f, 0.5f * oneStep, oneStep, 1.0f - 1.0e-7f, 1.0f - oneStep })
            values.push_back (v);

        for (float value : values)
        {
            const auto text = p.getText (value, 1024);
            const auto back = p.getValueForText (text);
            ASSERT_NEAR (back, value, oneStep) << grid.name << " at " << value << " shows \"" << text << "\"";
            ASSERT_EQ (p.getText (back, 1024), text) << grid.name << " at " << value;
            ++checked;
        }
    }

    // Bypass, a toggle: its texts read back to the same text.
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    for (float value : { 0.0f, 0.25f, 0.49f, 0.5f, 0.75f, 1.0f })
    {
        const auto text = bypass->getText (value, 1024);
        EXPECT_EQ (bypass->getText (bypass->getValueForText (text), 1024), text) << value;
    }

    EXPECT_EQ (checked, 5 * 1506);
}

TEST_F (HostedSorvane, EditorOpensThroughTheHostAt800By400)
{
    // The plug-in's view, as the host gets it through the VST3 interface; the
    // stress battery opens and closes it on screen while audio runs.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 400);
}
