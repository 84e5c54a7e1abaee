// Host-level tests of the built Sorvane.lv2, loaded from disk through lilv by
// the LV2 host in tools/host (no JUCE on the host's side of it), as an LV2
// host loads it: its identity as lilv and the LV2 tools see it, its turtle,
// its audio, its control ports and presets, and its output sample for sample
// against the built Sorvane.vst3, with whatever features the host offers. Its
// saved state is host/HostedStateTests.cpp's.
//
// The bundle holds two plug-ins, stereo and mono; the mono one is compared
// with the VST3 in a mono layout.

#include "Lv2TestSupport.h"
#include "../AllocationCounter.h"
#include "../LockCounter.h"

#include <fstream>

using namespace lv2test;

//==============================================================================
TEST (Lv2Bundle, UriIsTheSameThroughLilvLv2lsAndLv2info)
{
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    EXPECT_EQ (world->pluginUris(), (std::vector<std::string> { sorvaneUri, monoUri }));
    EXPECT_TRUE (fs::equivalent (world->bundleDirectory (sorvaneUri), lv2Bundle()));
    EXPECT_TRUE (fs::equivalent (world->bundleDirectory (monoUri), lv2Bundle()));

    const auto plugin = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->uri(), sorvaneUri);

    for (const auto* tool : { "lv2ls", "lv2info" })
        if (! isInstalled (tool))
            GTEST_SKIP() << tool << " is not installed (Debian package lilv-utils)";

    // The tools as a user runs them, with only the bundle's folder on the path.
    const auto listed = runTool ({ "lv2ls" }, withLv2Path());
    EXPECT_EQ (listed.exitCode, 0) << listed.out;
    EXPECT_EQ (linesOf (listed.out), (std::vector<std::string> { sorvaneUri, monoUri }));

    const auto info = runTool ({ "lv2info", sorvaneUri }, withLv2Path());
    EXPECT_EQ (info.exitCode, 0) << info.out;
    const auto lines = linesOf (info.out);
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.front(), sorvaneUri);

    const auto bundleUri = "file://" + fs::canonical (lv2Bundle()).string() + "/";
    EXPECT_NE (info.out.find ("Bundle:            " + bundleUri + "\n"), std::string::npos) << info.out;
    EXPECT_NE (info.out.find ("Name:              Sorvane\n"), std::string::npos) << info.out;
}

TEST (Lv2Bundle, OutranksAnOlderCopyOnTheSearchPath)
{
    // Of two bundles with the same plug-ins, lilv (and so every host built on
    // it) keeps the one with the higher lv2:minorVersion/microVersion. A copy
    // left in ~/.lv2 by 1.3.0, which said 3.0, must not hide this one,
    // whichever folder comes first on the path.
    const TemporaryFolder old ("old-copy");
    const auto oldBundle = old.path / lv2Bundle().filename();
    fs::copy (lv2Bundle(), oldBundle, fs::copy_options::recursive);

    std::ifstream in (oldBundle / "dsp.ttl");
    std::string turtle ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    in.close();

    for (const auto* version : { "lv2:minorVersion ", "lv2:microVersion " })
    {
        for (auto at = turtle.find (version); at != std::string::npos; at = turtle.find (version, at + 1))
        {
            const auto number = at + std::string (version).size();
            turtle.replace (number, turtle.find (' ', number) - number, std::string (version) == "lv2:minorVersion " ? "3" : "0");
        }
    }

    std::ofstream (oldBundle / "dsp.ttl") << turtle;

    for (const auto oldFirst : { true, false })
    {
        SCOPED_TRACE (oldFirst ? "old copy first" : "old copy last");
        const auto ours = lv2Bundle().parent_path().string();
        std::string error;
        const auto world = Lv2World::loadPath (oldFirst ? old.path.string() + ":" + ours : ours + ":" + old.path.string(), error);
        ASSERT_NE (world, nullptr) << error;

        for (const auto& uri : { sorvaneUri, monoUri })
            EXPECT_TRUE (fs::equivalent (world->bundleDirectory (uri), lv2Bundle())) << uri << " from " << world->bundleDirectory (uri);
    }
}

TEST (Lv2Bundle, DescribesItselfAsHostsListAndConnectIt)
{
    for (const auto* tool : { "lv2info", "sordi" })
        if (! isInstalled (tool))
            GTEST_SKIP() << tool << " is not installed (Debian packages lilv-utils, sordi)";

    // With the bundles of LV2's own vocabularies on the path (/usr/lib/lv2), as
    // on any system, so that lilv knows the plug-in classes.
    const auto path = withLv2Path ({}, lv2Bundle().parent_path().string() + ":/usr/lib/lv2");

    struct Case
    {
        const std::string& uri;
        const char* group;
        std::vector<const char*> designations;
    };

    for (const auto& c : { Case { sorvaneUri, "StereoGroup", { "left", "right" } }, Case { monoUri, "MonoGroup", { "center" } } })
    {
        SCOPED_TRACE (c.uri);
        const auto info = runTool ({ "lv2info", c.uri }, path);
        EXPECT_EQ (info.exitCode, 0) << info.out;
        EXPECT_NE (info.out.find ("Class:             Simulator Plugin\n"), std::string::npos) << info.out;

        // Each audio port in the main input or output group, in its place.
        for (const auto* group : { "#in", "#out" })
            for (const auto* designation : c.designations)
                EXPECT_NE (info.out.find ("Group:       " + c.uri + group + "\n\t\tDesignation: http://lv2plug.in/ns/ext/port-groups#"
                                             + designation + "\n"), std::string::npos) << group << " " << designation;

        // The rest as triples.
        const auto triples = runTool ({ "sordi", "file://" + fs::canonical (lv2Bundle() / "dsp.ttl").string() });
        ASSERT_EQ (triples.exitCode, 0) << triples.out;
        const auto has = [&] (const std::string& subject, const std::string& predicate, const std::string& object)
        {
            return triples.out.find ("<" + subject + "> <" + predicate + "> " + object + " .") != std::string::npos;
        };

        const std::string pg = "http://lv2plug.in/ns/ext/port-groups#";
        EXPECT_TRUE (has (c.uri + "#in", "http://www.w3.org/1999/02/22-rdf-syntax-ns#type", "<" + pg + c.group + ">"));
        EXPECT_TRUE (has (c.uri, pg + "mainInput", "<" + c.uri + "#in>"));
        EXPECT_TRUE (has (c.uri, pg + "mainOutput", "<" + c.uri + "#out>"));
        EXPECT_TRUE (has (c.uri, "http://usefulinc.com/ns/doap#license", "<https://sorvane.audio/license>"));
    }

    const auto uiTriples = runTool ({ "sordi", "file://" + fs::canonical (lv2Bundle() / "ui.ttl").string() });
    EXPECT_NE (uiTriples.out.find ("<http://lv2plug.in/ns/ext/options#supportedOption> <http://lv2plug.in/ns/extensions/ui#scaleFactor>"),
               std::string::npos) << uiTriples.out;
}

TEST (Lv2Bundle, SameUriAndSoundFromTwoInstallFolders)
{
    // The bundle copied to two folders, as a user with a system-wide and a
    // personal install has it; each host sees only its own.
    const TemporaryFolder first ("first"), second ("second");
    const auto input = makeSignal (stress::Signal::noise, 48000.0, 2, 0.25, 7);
    const BlockPattern blocks { "256", 256, { 256 } };
    std::vector<Channels> outputs;

    for (const auto* folder : { &first, &second })
    {
        SCOPED_TRACE (folder->path.string());
        const auto installed = folder->path / lv2Bundle().filename();
        fs::copy (lv2Bundle(), installed, fs::copy_options::recursive);

        std::string error;
        const auto world = Lv2World::loadPath (folder->path.string(), error);
        ASSERT_NE (world, nullptr) << error;
        EXPECT_EQ (world->pluginUris(), (std::vector<std::string> { sorvaneUri, monoUri }));
        EXPECT_TRUE (fs::equivalent (world->bundleDirectory (sorvaneUri), installed));

        const auto plugin = startLv2 (*world, 48000.0, 256);
        ASSERT_NE (plugin, nullptr);
        outputs.push_back (renderLv2 (*plugin, input, blocks, { Settings {}, std::nullopt }));
    }

    for (size_t c = 0; c < input.size(); ++c)
        EXPECT_TRUE (sameSamples (outputs[0][c], outputs[1][c])) << "channel " << c;
}

namespace
{
    // The control ports as hosts have saved sessions with them, written out
    // here rather than read from the parameter table: a change to the table
    // that moves a range or a default must fail here.
    struct SavedPort
    {
        const char* symbol;
        const char* label;
        float minimum, maximum, defaultValue;
    };

    const SavedPort savedPorts[] {
        { "drive",  "Drive",    0.0f, 100.0f, 60.0f },
        { "tone",   "Tone",     0.0f, 100.0f, 80.0f },
        { "input",  "Input",  -24.0f,  24.0f,  0.0f },
        { "mix",    "Mix",      0.0f, 100.0f, 50.0f },
        { "output", "Output", -24.0f,  24.0f,  0.0f },
    };
}

TEST (Lv2Bundle, ControlPortsAsTheTurtleGivesThem)
{
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    for (const auto channels : { 2, 1 })
    {
        SCOPED_TRACE (uriFor (channels));
        const auto plugin = startLv2 (*world, 48000.0, 512, uriFor (channels));
        ASSERT_NE (plugin, nullptr);

        EXPECT_EQ (plugin->numAudioInputs(), channels);
        EXPECT_EQ (plugin->numAudioOutputs(), channels);

        // Five control inputs in the table's order, then the host's bypass;
        // nothing travels as messages, and there is no other port.
        std::vector<std::string> symbols;

        for (const auto& control : plugin->controls())
        {
            EXPECT_EQ (control.kind, Lv2Control::Kind::inputPort) << control.symbol;
            symbols.push_back (control.symbol);
        }

        EXPECT_EQ (symbols, (std::vector<std::string> { "drive", "tone", "input", "mix", "output", "enabled" }));

        for (const auto& expected : savedPorts)
        {
            SCOPED_TRACE (expected.symbol);
            const auto* found = plugin->findControl (expected.symbol);
            ASSERT_NE (found, nullptr);
            EXPECT_EQ (found->label, expected.label);
            EXPECT_EQ (found->minimum, expected.minimum);
            EXPECT_EQ (found->maximum, expected.maximum);
            EXPECT_EQ (found->defaultValue, expected.defaultValue);
            EXPECT_EQ (plugin->value (expected.symbol), expected.defaultValue);
        }

        const auto* enabled = plugin->findControl ("enabled");
        ASSERT_NE (enabled, nullptr);
        EXPECT_EQ (enabled->defaultValue, 1.0f);
        EXPECT_EQ (enabled->minimum, 0.0f);
        EXPECT_EQ (enabled->maximum, 1.0f);
    }

    // The units, and no feature required, as lv2info shows them to a user.
    if (! isInstalled ("lv2info"))
        GTEST_SKIP() << "lv2info is not installed (Debian package lilv-utils)";

    for (const auto& uri : { sorvaneUri, monoUri })
    {
        SCOPED_TRACE (uri);
        const auto info = runTool ({ "lv2info", uri }, withLv2Path());
        ASSERT_EQ (info.exitCode, 0) << info.out;
        EXPECT_EQ (info.out.find ("Required Features:"), std::string::npos) << info.out;
        EXPECT_NE (info.out.find ("Optional Features: "), std::string::npos) << info.out;

        for (const auto* unit : { "http://lv2plug.in/ns/extensions/units#pc", "http://lv2plug.in/ns/extensions/units#db" })
            EXPECT_NE (runTool ({ "lv2info", "-p", "/dev/stdout", uri }, withLv2Path()).out.find (unit), std::string::npos) << unit;
    }
}

TEST (Lv2Host, SaysWhyItCannotGoOn)
{
    std::string error;
    EXPECT_EQ (Lv2World::loadBundle ("/nonexistent/Sorvane.lv2", error), nullptr);
    EXPECT_NE (error.find ("/nonexistent/Sorvane.lv2"), std::string::npos) << error;

    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    error.clear();
    EXPECT_EQ (world->instantiate ("https://example.org/no-such-plugin", 48000.0, 512, error), nullptr);
    EXPECT_NE (error.find ("https://example.org/no-such-plugin"), std::string::npos) << error;

    error.clear();
    EXPECT_EQ (world->instantiate (sorvaneUri, 48000.0, 0, error), nullptr);
    EXPECT_NE (error.find ("block length"), std::string::npos) << error;

    auto plugin = world->instantiate (sorvaneUri, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    EXPECT_FALSE (plugin->setValue ("no-such-control", 1.0f));

    struct Run
    {
        const char* name;
        bool active;
        int channels, frames;
        const char* reason;
    };

    const Run refused[] {
        { "before activation",             false, 2, 64,  "not active" },
        { "longer than announced",         true,  2, 513, "513 frames" },
        { "of no frames",                  true,  2, 0,   "0 frames" },
        { "with more channels than ports", true,  3, 64,  "3 channels" },
        { "with no channels",              true,  0, 64,  "0 channels" },
    };

    std::vector<float> buffer (3 * 513, 0.0f);
    const float* in[] { buffer.data(), buffer.data() + 513, buffer.data() + 1026 };
    float* out[] { buffer.data(), buffer.data() + 513, buffer.data() + 1026 };

    for (const auto& run : refused)
    {
        SCOPED_TRACE (run.name);
        run.active ? plugin->activate() : plugin->deactivate();
        error.clear();
        EXPECT_FALSE (plugin->process (in, out, run.channels, run.frames, error));
        EXPECT_NE (error.find (run.reason), std::string::npos) << error;
    }

    // And the instance runs when asked properly.
    EXPECT_TRUE (plugin->process (in, out, 2, 512, error)) << error;
}

//==============================================================================
// lv2_validate checks the bundle's turtle (cmake/Lv2Bundle.cmake writes it)
// against the definitions of the LV2 vocabularies; any report fails the test.
TEST (Lv2Bundle, TurtlePassesLv2Validate)
{
    if (! isInstalled ("lv2_validate"))
        GTEST_SKIP() << "lv2_validate is not installed (Debian package lv2-dev)";

    std::vector<std::string> command { "lv2_validate" };

    for (const auto& entry : fs::directory_iterator (lv2Bundle()))
        if (entry.path().extension() == ".ttl")
            command.push_back (entry.path().filename().string());

    ASSERT_GT (command.size(), 1u);

    CommandOptions inBundle;
    inBundle.workingDirectory = lv2Bundle().string();
    const auto result = runTool (command, inBundle);
    ASSERT_NE (result.out.find ("Found 0 errors"), std::string::npos) << result.out;
    EXPECT_EQ (result.exitCode, 0) << result.out;
}

//==============================================================================
TEST (Lv2Audio, LongRunsStayFiniteWithinFullScaleAndNormal)
{
    struct Case
    {
        const char* name;
        int channels;
        Settings settings;
    };

    const Settings hottest { 100.0f, 100.0f, 24.0f, 100.0f, 24.0f };

    const Settings quietest { 0.0f, 0.0f, -24.0f, 0.0f, -24.0f };

    const Case cases[] {
        { "mono, defaults",    1, Settings {} },
        { "stereo, defaults",  2, Settings {} },
        { "mono, hottest",     1, hottest },
        { "stereo, hottest",   2, hottest },
        { "stereo, quietest",  2, quietest },
    };

    // From a host that offers nothing, so the plug-in does not know the
    // longest run: runs of one frame up to twice what it prepares for.
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    const BlockPattern blocks { "varying", 9000, { 9000, 1, 17, 4097, 64, 1023, 1, 8192, 7 } };
    constexpr double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plugin = startLv2 (*world, rate, blocks.maxBlock, uriFor (c.channels), Lv2FeatureSet::none);
        ASSERT_NE (plugin, nullptr);

        // Each signal in turn through the one instance, with the host
        // deactivating and activating it between them as on a transport stop.
        for (const auto signal : stress::allSignals)
        {
            SCOPED_TRACE (stress::nameOf (signal));
            const auto output = renderLv2 (*plugin, makeSignal (signal, rate, c.channels, 12.0, 11), blocks,
                                           { c.settings, std::nullopt });
            const auto checked = audit (output);
            EXPECT_TRUE (checked.passed()) << checked.describe();

            plugin->deactivate();
            plugin->activate();
        }
    }
}

//==============================================================================
TEST (Lv2Controls, PortsChangeTheSoundAndTheHeldValueSnapped)
{
    // One control moved at a time; the plug-in plays it snapped and clamped.
    struct Case
    {
        const char* symbol;
        float sent;
        float held;   // snapped to hundredths, clamped to the range
    };

    const Case cases[] {
        { "drive",   25.004f,  25.0f },
        { "tone",    12.346f,  12.35f },
        { "input",  -30.0f,   -24.0f },
        { "mix",    150.0f,   100.0f },
        { "output",   6.5f,     6.5f },
        { "drive",    0.0f,     0.0f },
    };

    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    const auto input = makeSignal (stress::Signal::sine, 48000.0, 2, 0.1, 3);
    const BlockPattern blocks { "512", 512, { 512 } };

    const auto reference = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (reference, nullptr);
    const auto atDefaults = renderLv2 (*reference, input, blocks, { Settings {}, std::nullopt });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.symbol) + " = " + std::to_string (c.sent));
        const auto plugin = startLv2 (*world, 48000.0, 512);
        ASSERT_NE (plugin, nullptr);

        ASSERT_TRUE (plugin->setValue (c.symbol, c.sent));
        EXPECT_EQ (plugin->value (c.symbol), c.sent);

        Settings expected;

        for (size_t i = 0; i < parameterInfos.size(); ++i)
            if (parameterInfos[i].id == std::string (c.symbol))
                expected[i] = c.held;

        const auto changed = renderLv2 (*plugin, input, blocks, { std::nullopt, std::nullopt });
        EXPECT_FALSE (sameSamples (changed[0], atDefaults[0])) << "the sound did not change";
        EXPECT_TRUE (playsSettings (*world, *plugin, expected));
    }

    // The host's bypass: with lv2:enabled at 0 the input comes through as it is.
    const auto bypassed = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (bypassed, nullptr);
    ASSERT_TRUE (bypassed->setValue ("enabled", 0.0f));
    const auto through = renderLv2 (*bypassed, input, blocks, { Settings {}, std::nullopt });

    for (size_t c = 0; c < input.size(); ++c)
        EXPECT_TRUE (sameSamples (through[c], input[c])) << "channel " << c;
}

//==============================================================================
TEST (Lv2Presets, EveryFactoryPresetIsListedAndSetsItsPortValues)
{
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    for (const auto channels : { 2, 1 })
    {
        const auto plugin = startLv2 (*world, 48000.0, 512, uriFor (channels));
        ASSERT_NE (plugin, nullptr);
        const auto presets = plugin->presets();
        EXPECT_EQ (presets.size(), std::size (factoryPresets)) << uriFor (channels);

        for (const auto& e : factoryPresets)
        {
            SCOPED_TRACE (uriFor (channels) + ": " + e.name);
            const auto found = std::find_if (presets.begin(), presets.end(),
                                             [&] (const sorvane::host::Lv2Preset& p) { return p.label == e.name; });
            ASSERT_NE (found, presets.end());
            EXPECT_EQ (found->uri, presetUri (sorvaneUri, e));

            // From settings far from any preset, so every value must move.
            apply (*plugin, { 1.0f, 2.0f, -20.0f, 3.0f, 20.0f });
            exchangeMessages (*plugin);

            std::string error;
            ASSERT_TRUE (plugin->applyPreset (found->uri, error)) << error;

            Settings ports;

            for (size_t i = 0; i < parameterInfos.size(); ++i)
                ports[i] = plugin->value (parameterInfos[i].id).value_or (std::numeric_limits<float>::quiet_NaN());

            expectSettings (ports, Settings::of (e));
            EXPECT_TRUE (playsSettings (*world, *plugin, Settings::of (e)));
        }
    }

    std::string error;
    const auto plugin = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_FALSE (plugin->applyPreset (sorvaneUri + ":no-such-preset", error));
    EXPECT_NE (error.find ("no-such-preset"), std::string::npos) << error;

    // As a user sees them: lv2info names them (the values are not its to show).
    if (! isInstalled ("lv2info"))
        GTEST_SKIP() << "lv2info is not installed (Debian package lilv-utils)";

    for (const auto& uri : { sorvaneUri, monoUri })
    {
        const auto info = runTool ({ "lv2info", uri }, withLv2Path());
        const auto presetsAt = info.out.find ("Presets:");
        ASSERT_NE (presetsAt, std::string::npos) << info.out;

        for (const auto& e : factoryPresets)
            EXPECT_NE (info.out.find (std::string ("  ") + e.name + "\n", presetsAt), std::string::npos) << uri << ": " << e.name;
    }
}

//==============================================================================
TEST (Lv2AgainstVst3, SameOutputBitForBitWhateverTheHostOffers)
{
    // Both bundles run the same processor code, so the same audio with the
    // same settings, changed at the same block, must come out identical:
    // whether the host offers every feature, urid:map alone or nothing, and
    // whether it announces its longest block or not (the plug-in then slices
    // runs longer than the length it prepared for).
    const std::vector<BlockPattern> patterns {
        { "1",       1,   { 1 } },
        { "64",      64,  { 64 } },
        { "512",     512, { 512 } },
        { "varying", 512, { 512, 1, 17, 333, 64, 511, 7, 256 } },
    };

    // Without the options the plug-in prepares for 4096 frames.
    auto withLongRuns = patterns;
    withLongRuns.push_back ({ "past the prepared length", 9000, { 9000, 1, 4097, 8192 } });

    struct Host
    {
        const char* name;
        Lv2FeatureSet features;
        std::vector<double> rates;
        std::vector<BlockPattern> patterns;
    };

    const Host hosts[] {
        { "every feature", Lv2FeatureSet::full,    { 44100.0, 48000.0, 96000.0 }, patterns },
        { "urid:map only", Lv2FeatureSet::uridMap, { 44100.0, 96000.0 },          withLongRuns },
        { "no feature",    Lv2FeatureSet::none,    { 48000.0 },                   withLongRuns },
    };

    const Settings first { 85.0f, 35.0f, 6.0f, 75.0f, -3.0f };

    const Settings later { 15.0f, 95.0f, -12.0f, 100.0f, 4.5f };

    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    long long cases = 0, samples = 0;

    for (const auto& host : hosts)
    {
        for (const auto rate : host.rates)
        {
            for (const auto& pattern : host.patterns)
            {
                for (const auto channels : { 1, 2 })
                {
                    SCOPED_TRACE (std::string (host.name) + ", " + std::to_string ((int) rate) + " Hz, blocks of "
                                  + pattern.name + ", " + (channels == 1 ? "mono" : "stereo"));

                    const auto input = makeSignal (stress::Signal::noise, rate, channels, 1.0, (juce::int64) rate + channels);
                    const Schedule schedule { first, later };

                    const auto lv2 = startLv2 (*world, rate, pattern.maxBlock, uriFor (channels), host.features);
                    ASSERT_NE (lv2, nullptr);
                    const auto vst3 = loadPrepared (rate, pattern.maxBlock, channels);
                    ASSERT_NE (vst3, nullptr);

                    const auto fromLv2 = renderLv2 (*lv2, input, pattern, schedule);
                    const auto fromVst3 = renderVst3 (*vst3, input, pattern, schedule);

                    for (int c = 0; c < channels; ++c)
                    {
                        EXPECT_TRUE (sameSamples (fromLv2[(size_t) c], fromVst3[(size_t) c])) << "channel " << c;
                        samples += (long long) fromLv2[(size_t) c].size();
                    }

                    // And the output is no copy of the input: the circuit ran.
                    EXPECT_FALSE (sameSamples (fromLv2[0], input[0]));
                    ++cases;
                }
            }
        }
    }

    std::cout << "[ COMPARED ] " << cases << " cases, " << samples << " samples per format, LV2 against VST3\n";
}

//==============================================================================
TEST (Lv2Bypass, FadesWithoutAClickAndComesBackInStep)
{
    // The host's bypass (lv2:enabled) on a driven 1 kHz sine, switched off a
    // quarter of the way in and on again at half way. Around either switch
    // the largest step from one sample to the next is no larger than the
    // sine's own largest step elsewhere (switched at once, it was 2.4 to 3.5
    // times larger). Bypassed, the input comes through untouched; back on,
    // the output is the same as an instance never bypassed, as the circuit
    // ran on underneath.
    constexpr double rate = 48000.0;
    constexpr int block = 256, length = 188 * block, off = length / 4, on = length / 2;
    constexpr int fade = 480;   // longer than the fade, so that it lies within

    Settings driven;
    driven[param::drive] = 100.0f;
    driven[param::mix] = 100.0f;
    driven[param::output] = 6.0f;

    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (uriFor (channels));
        Channels input ((size_t) channels, std::vector<float> (length));

        for (size_t c = 0; c < input.size(); ++c)
            for (int i = 0; i < length; ++i)
                input[c][(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate + (double) c);

        const auto run = [&] (bool switched)
        {
            const auto plugin = startLv2 (*world, rate, block, uriFor (channels));
            Channels output ((size_t) channels, std::vector<float> (length));

            if (plugin == nullptr)
                return output;

            apply (*plugin, driven);
            std::string error;

            for (int start = 0; start < length; start += block)
            {
                if (switched)
                    plugin->setValue ("enabled", start >= off && start < on ? 0.0f : 1.0f);

                const float* in[] { input[0].data() + start, input.back().data() + start };
                float* out[] { output[0].data() + start, output.back().data() + start };
                EXPECT_TRUE (plugin->process (in, out, channels, block, error)) << error;
            }

            return output;
        };

        const auto bypassed = run (true), reference = run (false);

        for (size_t c = 0; c < input.size(); ++c)
        {
            const auto& y = bypassed[c];
            float aroundSwitches = 0.0f, elsewhere = 0.0f;

            // From past the onset, where the sine starts from nothing.
            for (int i = fade; i < length; ++i)
            {
                const auto step = std::abs (y[(size_t) i] - y[(size_t) i - 1]);
                const auto nearSwitch = (i >= off && i < off + fade) || (i >= on && i < on + fade);
                (nearSwitch ? aroundSwitches : elsewhere) = std::max (nearSwitch ? aroundSwitches : elsewhere, step);
            }

            std::cout << "[ BYPASS   ] " << uriFor (channels) << " channel " << c << ": largest step around the switches "
                      << aroundSwitches << ", elsewhere " << elsewhere << " (ratio " << aroundSwitches / elsewhere << ")\n";
            EXPECT_LE (aroundSwitches, elsewhere * 1.05f) << "channel " << c;

            const auto range = [] (const std::vector<float>& v, int from, int to)
            {
                return std::vector<float> (v.begin() + from, v.begin() + to);
            };

            EXPECT_TRUE (sameSamples (range (y, off + fade, on), range (input[c], off + fade, on))) << "channel " << c << ", bypassed";
            EXPECT_TRUE (sameSamples (range (y, 0, off), range (reference[c], 0, off))) << "channel " << c << ", before";
            EXPECT_TRUE (sameSamples (range (y, on + fade, length), range (reference[c], on + fade, length))) << "channel " << c << ", back on";
        }
    }
}

//==============================================================================
TEST (Lv2Audio, RunsNeitherAllocateNorLock)
{
    if (! ScopedAllocationCounter::isAvailable() || ! ScopedLockCounter::isAvailable())
        GTEST_SKIP() << "the sanitizers' runtime owns malloc and the locks in this build";

    // Runs of one frame, of a common length and past what the plug-in
    // prepared for, with the controls moving between them and the bypass
    // fading.
    const int lengths[] { 1, 512, 9000, 1, 4097 };
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    for (const auto features : { Lv2FeatureSet::none, Lv2FeatureSet::full })
    {
        for (const auto channels : { 1, 2 })
        {
            SCOPED_TRACE (uriFor (channels) + (features == Lv2FeatureSet::none ? ", no features" : ", every feature"));
            const auto plugin = startLv2 (*world, 48000.0, 9000, uriFor (channels), features);
            ASSERT_NE (plugin, nullptr);

            const auto input = makeSignal (stress::Signal::noise, 48000.0, channels, 0.2, 31);
            Channels output (input.size(), std::vector<float> (input.front().size()));
            const float* in[] { input[0].data(), input.back().data() };
            float* out[] { output[0].data(), output.back().data() };
            std::string error;
            ASSERT_TRUE (plugin->process (in, out, channels, 512, error)) << error;

            size_t allocations = 0, locks = 0;
            bool ran = true;
            {
                const ScopedAllocationCounter counter;
                const ScopedLockCounter lockCounter;
                float drive = 10.0f;

                for (const auto length : lengths)
                {
                    plugin->setValue ("drive", drive += 7.5f);
                    plugin->setValue ("output", -drive / 10.0f);
                    plugin->setValue ("enabled", drive < 30.0f ? 1.0f : 0.0f);   // one fade out, mid-way
                    ran = plugin->process (in, out, channels, length, error) && ran;
                }

                allocations = counter.getCount();
                locks = lockCounter.getCount();
            }

            EXPECT_TRUE (ran) << error;
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (locks, 0u);
        }
    }
}

//==============================================================================
TEST (Lv2Ports, OptionalPortLeftUnconnectedAndControlsBySymbol)
{
    // A host that connects only what it knows: the audio and the five
    // controls, the bypass left NULL. The plug-in runs, and the controls
    // change what it holds.
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    for (const auto features : { Lv2FeatureSet::none, Lv2FeatureSet::full })
    {
        for (const auto channels : { 1, 2 })
        {
            SCOPED_TRACE (uriFor (channels) + (features == Lv2FeatureSet::none ? ", no features" : ", every feature"));
            const auto plugin = startLv2 (*world, 48000.0, 512, uriFor (channels), features);
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (plugin->disconnect ("enabled"));

            const auto input = makeSignal (stress::Signal::noise, 48000.0, channels, 0.1, 23);
            Settings settings;
            settings[param::drive] = 91.0f;
            settings[param::mix] = 12.5f;
            const auto output = renderLv2 (*plugin, input, { "64", 64, { 64 } }, { settings, std::nullopt });
            const auto checked = audit (output);
            EXPECT_TRUE (checked.passed()) << checked.describe();
            EXPECT_FALSE (sameSamples (output[0], input[0])) << "processed, not bypassed";
        }
    }
}
