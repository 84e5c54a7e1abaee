#include "HostFixture.h"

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

TEST_F (HostedSorvane, StateSavedByTheHostRestoresIntoAFreshInstance)
{
    parameter ("Drive").setValueNotifyingHost (0.25f);
    parameter ("Output").setValueNotifyingHost (0.75f);
    parameter ("Mix").setValueNotifyingHost (0.1f);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    auto fresh = sorvane::test::loadSorvane();
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (sorvane::host::findParameter (*fresh, "Drive")->getCurrentValueAsText(), "25.00");
    EXPECT_EQ (sorvane::host::findParameter (*fresh, "Output")->getCurrentValueAsText(), "12.00");
    EXPECT_EQ (sorvane::host::findParameter (*fresh, "Mix")->getCurrentValueAsText(), "10.00");
    EXPECT_EQ (sorvane::host::findParameter (*fresh, "Tone")->getCurrentValueAsText(), "80.00");

    juce::MemoryBlock savedAgain;
    fresh->getStateInformation (savedAgain);
    EXPECT_EQ (savedAgain, saved);
}

TEST_F (HostedSorvane, ForeignStateIsIgnored)
{
    parameter ("Tone").setValueNotifyingHost (0.3f);
    juce::MemoryBlock before;
    plugin->getStateInformation (before);

    const char junk[] = "this is not a Sorvane state at all";
    plugin->setStateInformation (junk, (int) sizeof (junk));

    juce::MemoryBlock after;
    plugin->getStateInformation (after);
    EXPECT_EQ (after, before);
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
