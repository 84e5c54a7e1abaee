// Host-level tests of the built Sorvane.lv2, loaded from disk through lilv by
// the LV2 host in tools/host (no JUCE on the host's side of it), as an LV2
// host loads it: its identity as lilv and the LV2 tools see it, its turtle,
// its audio, its parameters (set as patch:Set messages, read back from the
// plug-in's own messages), its state through the state extension, and its
// output sample for sample against the built Sorvane.vst3.
//
// The LV2 bundle is stereo only: JUCE writes one fixed set of ports, from the
// processor's default layout. A mono source reaches it as a mono track reaches
// a stereo plug-in in a host: on both inputs, with the left output kept.

#include "Lv2Host.h"
#include "PluginHost.h"
#include "../CommandRunner.h"
#include "../StressSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace
{
    namespace fs = std::filesystem;
    using sorvane::host::Lv2Control;
    using sorvane::host::Lv2Plugin;
    using sorvane::host::Lv2State;
    using sorvane::host::Lv2World;

    // Hosts identify saved instances by it: it must never change.
    const std::string sorvaneUri = "https://sorvane.audio/plugins/sorvane";

    fs::path lv2Bundle()        { return SORVANE_LV2_BUNDLE; }
    juce::File vst3Bundle()     { return juce::File (SORVANE_VST3_BUNDLE); }

    //==============================================================================
    // stdout and stderr together in `out`, as a person at a terminal reads them.
    sorvane::test::CommandResult runTool (const std::vector<std::string>& command, const sorvane::test::CommandOptions& given = {})
    {
        auto options = given;
        options.errorIntoOutput = true;
        return sorvane::test::runCommand (command, options);
    }

    std::vector<std::string> linesOf (const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream stream (text);

        for (std::string line; std::getline (stream, line);)
            lines.push_back (line);

        return lines;
    }

    // A folder of its own under the system's temporary one, gone at the end.
    struct TemporaryFolder
    {
        explicit TemporaryFolder (const std::string& name)
            : path (fs::temp_directory_path() / ("sorvane-lv2-" + std::to_string (getpid()) + "-" + name))
        {
            fs::remove_all (path);
            fs::create_directories (path);
        }

        ~TemporaryFolder()
        {
            std::error_code ignored;
            fs::remove_all (path, ignored);
        }

        fs::path path;
    };

    //==============================================================================
    // The five settings in the plug-in's own units.
    struct Settings
    {
        float drive = 60.0f, tone = 80.0f, input = 0.0f, mix = 50.0f, output = 0.0f;
    };

    struct SorvaneParameter
    {
        const char* symbol;      // LV2
        const char* name;        // VST3, and the turtle's label
        float minimum, maximum, defaultValue;
        float Settings::* field;
    };

    const SorvaneParameter sorvaneParameters[] {
        { "drive",  "Drive",    0.0f, 100.0f, 60.0f, &Settings::drive },
        { "tone",   "Tone",     0.0f, 100.0f, 80.0f, &Settings::tone },
        { "input",  "Input",  -24.0f,  24.0f,  0.0f, &Settings::input },
        { "mix",    "Mix",      0.0f, 100.0f, 50.0f, &Settings::mix },
        { "output", "Output", -24.0f,  24.0f,  0.0f, &Settings::output },
    };

    void apply (Lv2Plugin& plugin, const Settings& settings)
    {
        for (const auto& p : sorvaneParameters)
            plugin.setValue (p.symbol, settings.*p.field);
    }

    // The VST3 host speaks normalised values; worked out in float as the
    // plug-in's linear ranges do, so that both formats land on the same value.
    void apply (juce::AudioPluginInstance& plugin, const Settings& settings)
    {
        for (const auto& p : sorvaneParameters)
            if (auto* parameter = sorvane::host::findParameter (plugin, p.name))
                parameter->setValue ((settings.*p.field - p.minimum) / (p.maximum - p.minimum));
    }

    std::unique_ptr<Lv2World> bundleWorld()
    {
        std::string error;
        auto world = Lv2World::loadBundle (lv2Bundle().string(), error);
        EXPECT_NE (world, nullptr) << error;
        return world;
    }

    // Instantiated and activated, or nullptr with a test failure saying why.
    std::unique_ptr<Lv2Plugin> startLv2 (Lv2World& world, double rate, int maxBlock)
    {
        std::string error;
        auto plugin = world.instantiate (sorvaneUri, rate, maxBlock, error);
        EXPECT_NE (plugin, nullptr) << error;

        if (plugin != nullptr)
            plugin->activate();

        return plugin;
    }

    std::unique_ptr<juce::AudioPluginInstance> startVst3 (double rate, int maxBlock, int channels)
    {
        juce::String error;
        auto plugin = sorvane::host::loadVST3 (vst3Bundle(), rate, maxBlock, error);
        EXPECT_NE (plugin, nullptr) << error;

        if (plugin == nullptr)
            return nullptr;

        EXPECT_TRUE (sorvane::host::setChannels (*plugin, channels));

        plugin->prepareToPlay (rate, maxBlock);
        return plugin;
    }

    //==============================================================================
    using Channels = std::vector<std::vector<float>>;

    // `seconds` of a stress signal, the same for every format.
    Channels makeSignal (stress::Signal signal, double rate, int channels, double seconds, juce::int64 seed)
    {
        const auto length = (int) (rate * seconds);
        juce::AudioBuffer<float> buffer (channels, length);
        stress::SignalSource source (signal, rate, seed);
        source.fill (buffer, channels, length);

        Channels result;

        for (int c = 0; c < channels; ++c)
            result.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + length);

        return result;
    }

    struct BlockPattern
    {
        const char* name;
        int maxBlock;
        std::vector<int> lengths;   // cycled through; none longer than maxBlock
    };

    // Runs `input` through in the pattern's blocks. `first` goes with the first
    // block, `later` (if any) with the first block past the middle: both
    // formats receive them at the same block boundaries.
    struct Schedule
    {
        std::optional<Settings> first;   // none: the plug-in runs as it is
        std::optional<Settings> later;
    };

    template <typename ProcessBlock, typename Apply>
    Channels render (const Channels& input, const BlockPattern& pattern, const Schedule& schedule,
                     ProcessBlock&& processBlock, Apply&& applySettings)
    {
        const auto channels = input.size();
        const auto length = input.front().size();
        Channels output (channels, std::vector<float> (length, 0.0f));
        std::vector<const float*> in (channels);
        std::vector<float*> out (channels);
        bool laterSent = false;

        if (schedule.first.has_value())
            applySettings (*schedule.first);

        for (size_t done = 0, next = 0; done < length;)
        {
            const auto n = std::min ((size_t) pattern.lengths[next++ % pattern.lengths.size()], length - done);

            if (schedule.later.has_value() && ! laterSent && done >= length / 2)
            {
                applySettings (*schedule.later);
                laterSent = true;
            }

            for (size_t c = 0; c < channels; ++c)
            {
                in[c] = input[c].data() + done;
                out[c] = output[c].data() + done;
            }

            if (! processBlock (in.data(), out.data(), (int) channels, (int) n))
                break;

            done += n;
        }

        return output;
    }

    Channels renderLv2 (Lv2Plugin& plugin, const Channels& input, const BlockPattern& pattern, const Schedule& schedule)
    {
        return render (input, pattern, schedule,
                       [&] (const float* const* in, float* const* out, int channels, int n)
                       {
                           std::string error;
                           const auto ran = plugin.process (in, out, channels, n, error);
                           EXPECT_TRUE (ran) << error;
                           return ran;
                       },
                       [&] (const Settings& settings) { apply (plugin, settings); });
    }

    Channels renderVst3 (juce::AudioPluginInstance& plugin, const Channels& input, const BlockPattern& pattern,
                         const Schedule& schedule)
    {
        juce::AudioBuffer<float> block ((int) input.size(), pattern.maxBlock);
        juce::MidiBuffer midi;

        return render (input, pattern, schedule,
                       [&] (const float* const* in, float* const* out, int channels, int n)
                       {
                           juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);

                           for (int c = 0; c < channels; ++c)
                               view.copyFrom (c, 0, in[c], n);

                           plugin.processBlock (view, midi);

                           for (int c = 0; c < channels; ++c)
                               std::memcpy (out[c], view.getReadPointer (c), sizeof (float) * (size_t) n);

                           return true;
                       },
                       [&] (const Settings& settings) { apply (plugin, settings); });
    }

    // Bit for bit, or where the first sample differs.
    ::testing::AssertionResult sameSamples (const std::vector<float>& a, const std::vector<float>& b)
    {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << "lengths differ: " << a.size() << " and " << b.size();

        if (std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0)
            return ::testing::AssertionSuccess();

        size_t i = 0;

        while (std::memcmp (&a[i], &b[i], sizeof (float)) == 0)
            ++i;

        return ::testing::AssertionFailure() << "first difference at sample " << i << " of " << a.size() << ": "
                                             << std::setprecision (9) << a[i] << " against " << b[i];
    }

    // The plug-in's parameters as the host knows them: from the turtle's
    // defaults, the values sent, and the plug-in's own patch:Set messages.
    Settings knownSettings (const Lv2Plugin& plugin)
    {
        Settings settings;

        for (const auto& p : sorvaneParameters)
            settings.*p.field = plugin.value (p.symbol).value_or (std::numeric_limits<float>::quiet_NaN());

        return settings;
    }

    // A block of silence: carries queued parameter changes to the plug-in and
    // brings back the patch:Set messages it has for the host.
    void exchangeMessages (Lv2Plugin& plugin)
    {
        std::vector<float> silence (64, 0.0f), left (64), right (64);
        const float* in[] { silence.data(), silence.data() };
        float* out[] { left.data(), right.data() };
        std::string error;
        EXPECT_TRUE (plugin.process (in, out, 2, 64, error)) << error;
    }

    void expectSettings (const Settings& actual, const Settings& expected, float tolerance = 0.0f)
    {
        for (const auto& p : sorvaneParameters)
            EXPECT_NEAR (actual.*p.field, expected.*p.field, tolerance) << p.symbol;
    }

    stress::OutputAudit audit (const Channels& output)
    {
        stress::OutputAudit result;

        for (const auto& channel : output)
        {
            auto* samples = const_cast<float*> (channel.data());
            const juce::AudioBuffer<float> view (&samples, 1, (int) channel.size());
            result.check (view, 1, (int) channel.size());
        }

        return result;
    }
}

//==============================================================================
TEST (Lv2Bundle, UriIsTheSameThroughLilvLv2lsAndLv2info)
{
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    EXPECT_EQ (world->pluginUris(), std::vector<std::string> { sorvaneUri });
    EXPECT_TRUE (fs::equivalent (world->bundleDirectory (sorvaneUri), lv2Bundle()));

    const auto plugin = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->uri(), sorvaneUri);

    for (const auto* tool : { "lv2ls", "lv2info" })
        if (! sorvane::test::isInstalled (tool))
            GTEST_SKIP() << tool << " is not installed (Debian package lilv-utils)";

    // The tools as a user runs them, with only the bundle's folder on the path.
    sorvane::test::CommandOptions path;
    path.environment.push_back ({ "LV2_PATH", lv2Bundle().parent_path().string() });
    const auto listed = runTool ({ "lv2ls" }, path);
    EXPECT_EQ (listed.exitCode, 0) << listed.out;
    EXPECT_EQ (linesOf (listed.out), std::vector<std::string> { sorvaneUri });

    const auto info = runTool ({ "lv2info", sorvaneUri }, path);
    EXPECT_EQ (info.exitCode, 0) << info.out;
    const auto lines = linesOf (info.out);
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.front(), sorvaneUri);

    const auto bundleUri = "file://" + fs::canonical (lv2Bundle()).string() + "/";
    EXPECT_NE (info.out.find ("Bundle:            " + bundleUri + "\n"), std::string::npos) << info.out;
    EXPECT_NE (info.out.find ("Name:              Sorvane\n"), std::string::npos) << info.out;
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
        EXPECT_EQ (world->pluginUris(), std::vector<std::string> { sorvaneUri });
        EXPECT_TRUE (fs::equivalent (world->bundleDirectory (sorvaneUri), installed));

        const auto plugin = startLv2 (*world, 48000.0, 256);
        ASSERT_NE (plugin, nullptr);
        outputs.push_back (renderLv2 (*plugin, input, blocks, { Settings {}, std::nullopt }));
    }

    for (size_t c = 0; c < input.size(); ++c)
        EXPECT_TRUE (sameSamples (outputs[0][c], outputs[1][c])) << "channel " << c;
}

TEST (Lv2Bundle, PortsAndParametersAsTheTurtleGivesThem)
{
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    const auto plugin = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->numAudioInputs(), 2);
    EXPECT_EQ (plugin->numAudioOutputs(), 2);

    // RDF keeps no order among them: they are matched by symbol.
    std::vector<std::string> symbols, expectedSymbols;

    for (const auto& control : plugin->controls())
        if (control.kind == Lv2Control::Kind::parameter)
            symbols.push_back (control.symbol);

    for (const auto& p : sorvaneParameters)
        expectedSymbols.push_back (p.symbol);

    std::sort (symbols.begin(), symbols.end());
    std::sort (expectedSymbols.begin(), expectedSymbols.end());
    EXPECT_EQ (symbols, expectedSymbols);

    for (const auto& expected : sorvaneParameters)
    {
        SCOPED_TRACE (expected.symbol);
        const auto* found = plugin->findControl (expected.symbol);
        ASSERT_NE (found, nullptr);
        const auto& actual = *found;
        EXPECT_EQ (actual.kind, Lv2Control::Kind::parameter);
        EXPECT_EQ (actual.uri, sorvaneUri + ":" + expected.symbol);
        EXPECT_EQ (actual.label, expected.name);
        EXPECT_EQ (actual.minimum, expected.minimum);
        EXPECT_EQ (actual.maximum, expected.maximum);
        EXPECT_EQ (actual.defaultValue, expected.defaultValue);
        EXPECT_EQ (plugin->value (expected.symbol), expected.defaultValue);
    }

    // The ports JUCE adds: the host's bypass (lv2:enabled), free-wheeling,
    // and the latency the plug-in reports after every run.
    struct ExpectedPort { const char* symbol; Lv2Control::Kind kind; float defaultValue; };

    for (const auto& expected : { ExpectedPort { "enabled", Lv2Control::Kind::inputPort, 1.0f },
                                  ExpectedPort { "freeWheeling", Lv2Control::Kind::inputPort, 0.0f } })
    {
        const auto* port = plugin->findControl (expected.symbol);
        ASSERT_NE (port, nullptr) << expected.symbol;
        EXPECT_EQ (port->kind, expected.kind) << expected.symbol;
        EXPECT_EQ (port->defaultValue, expected.defaultValue) << expected.symbol;
        EXPECT_EQ (port->minimum, 0.0f) << expected.symbol;
        EXPECT_EQ (port->maximum, 1.0f) << expected.symbol;
    }

    const auto* latency = plugin->findControl ("latency");
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (latency->kind, Lv2Control::Kind::outputPort);
    EXPECT_TRUE (std::isnan (plugin->value ("latency").value_or (0.0f))) << "read before the plug-in wrote it";
    exchangeMessages (*plugin);
    EXPECT_EQ (plugin->value ("latency"), 0.0f);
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
    EXPECT_FALSE (plugin->setValue ("latency", 99.0f)) << "an output is not the host's to set";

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
// lv2_validate checks the bundle's turtle against the definitions of the LV2
// vocabularies. JUCE 7.0.5's generator made four faults there (the program
// property undeclared, the plug-in not a doap:Project, a feature listed as
// extension data and the other way round); the wrapper patch mends them, so
// every report now fails the test.
TEST (Lv2Bundle, TurtlePassesLv2Validate)
{
    if (! sorvane::test::isInstalled ("lv2_validate"))
        GTEST_SKIP() << "lv2_validate is not installed (Debian package lv2-dev)";

    std::vector<std::string> command { "lv2_validate" };

    for (const auto& entry : fs::directory_iterator (lv2Bundle()))
        if (entry.path().extension() == ".ttl")
            command.push_back (entry.path().filename().string());

    ASSERT_GT (command.size(), 1u);

    sorvane::test::CommandOptions inBundle;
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

    Settings hottest;
    hottest.drive = 100.0f;
    hottest.tone = 100.0f;
    hottest.input = 24.0f;
    hottest.mix = 100.0f;
    hottest.output = 24.0f;

    Settings quietest;
    quietest.drive = 0.0f;
    quietest.tone = 0.0f;
    quietest.input = -24.0f;
    quietest.mix = 0.0f;
    quietest.output = -24.0f;

    const Case cases[] {
        { "mono, defaults",    1, Settings {} },
        { "stereo, defaults",  2, Settings {} },
        { "mono, hottest",     1, hottest },
        { "stereo, hottest",   2, hottest },
        { "stereo, quietest",  2, quietest },
    };

    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    const BlockPattern blocks { "varying", 1024, { 1024, 1, 17, 333, 64, 1023, 512, 7 } };
    constexpr double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plugin = startLv2 (*world, rate, blocks.maxBlock);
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
TEST (Lv2Parameters, PatchSetChangesTheSoundAndReadsBackThroughTheState)
{
    // One parameter moved at a time. What the plug-in holds afterwards is
    // read back through a fresh instance: the state saved, restored there,
    // and the plug-in's patch:Set messages for what differs from its defaults.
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

        for (const auto& p : sorvaneParameters)
            if (p.symbol == std::string (c.symbol))
                expected.*p.field = c.held;

        const auto changed = renderLv2 (*plugin, input, blocks, { std::nullopt, std::nullopt });
        EXPECT_FALSE (sameSamples (changed[0], atDefaults[0])) << "the sound did not change";

        Lv2State state;
        std::string error;
        ASSERT_TRUE (plugin->saveState (state, error)) << error;

        const auto fresh = startLv2 (*world, 48000.0, 512);
        ASSERT_NE (fresh, nullptr);
        ASSERT_TRUE (fresh->restoreState (state, error)) << error;
        exchangeMessages (*fresh);
        expectSettings (knownSettings (*fresh), expected, 1e-4f);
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
TEST (Lv2State, SavedStateRestoresIntoAFreshInstance)
{
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    Settings settings;
    settings.drive = 25.0f;
    settings.output = 12.0f;
    settings.mix = 10.0f;

    const auto original = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (original, nullptr);
    apply (*original, settings);
    exchangeMessages (*original);

    Lv2State saved;
    std::string error;
    ASSERT_TRUE (original->saveState (saved, error)) << error;

    // One string property, as hosts keep it in their sessions: JUCE's
    // "<size>.<base64>" text of the plug-in's chunk, with its terminating zero.
    ASSERT_EQ (saved.size(), 1u);
    const auto& property = saved.front();
    EXPECT_EQ (property.key, sorvaneUri + ":StateString");
    EXPECT_EQ (property.type, "http://lv2plug.in/ns/ext/atom#String");
    EXPECT_EQ (property.flags, 3u) << "POD and portable";
    ASSERT_FALSE (property.value.empty());
    EXPECT_EQ (property.value.back(), 0);

    const auto fresh = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (fresh, nullptr);
    ASSERT_TRUE (fresh->restoreState (saved, error)) << error;
    exchangeMessages (*fresh);
    expectSettings (knownSettings (*fresh), settings);

    Lv2State savedAgain;
    ASSERT_TRUE (fresh->saveState (savedAgain, error)) << error;
    ASSERT_EQ (savedAgain.size(), 1u);
    EXPECT_EQ (savedAgain.front().value, property.value);

    // A restored instance sounds as one given the same settings directly.
    const auto input = makeSignal (stress::Signal::noise, 48000.0, 2, 0.1, 5);
    const BlockPattern blocks { "512", 512, { 512 } };
    const auto direct = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (direct, nullptr);
    apply (*direct, settings);
    exchangeMessages (*direct);

    const auto restoredSound = renderLv2 (*fresh, input, blocks, { std::nullopt, std::nullopt });
    const auto directSound = renderLv2 (*direct, input, blocks, { settings, std::nullopt });

    for (size_t c = 0; c < input.size(); ++c)
        EXPECT_TRUE (sameSamples (restoredSound[c], directSound[c])) << "channel " << c;
}

TEST (Lv2State, DamagedStateIsRefusedOrHarmless)
{
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    Settings before;
    before.drive = 33.0f;
    before.tone = 44.0f;
    before.input = -6.0f;
    before.mix = 77.0f;
    before.output = 3.0f;

    // A good state to damage: saved with other settings than `before`.
    Lv2State good;
    {
        const auto source = startLv2 (*world, 48000.0, 512);
        ASSERT_NE (source, nullptr);
        Settings other;
        other.drive = 10.0f;
        other.output = -12.0f;
        apply (*source, other);
        exchangeMessages (*source);
        std::string error;
        ASSERT_TRUE (source->saveState (good, error)) << error;
        ASSERT_EQ (good.size(), 1u);
    }

    const std::string text (good.front().value.begin(), good.front().value.end() - 1);
    const auto dot = text.find ('.');
    ASSERT_NE (dot, std::string::npos);
    const auto body = text.substr (dot + 1);

    const auto asString = [&] (const std::string& s)
    {
        auto property = good.front();
        property.value.assign (s.begin(), s.end());
        property.value.push_back (0);
        return Lv2State { property };
    };

    std::string randomBytes;
    juce::Random random (99);

    for (int i = 0; i < 300; ++i)
        randomBytes += (char) random.nextInt (256);

    std::string notBase64 = text;

    for (size_t i = dot + 1; i < notBase64.size(); i += 3)
        notBase64[i] = "!*~ @\"#"[i % 7];

    auto ofAnotherType = asString (text);
    ofAnotherType.front().type = "http://lv2plug.in/ns/ext/atom#Int";

    auto unterminated = asString (text);
    unterminated.front().value.pop_back();

    enum class Outcome
    {
        refused,    // the plug-in says no, and nothing changes
        harmless    // refused or taken: no crash, everything finite and in range
    };

    struct Case
    {
        const char* name;
        Lv2State state;
        Outcome outcome;
    };

    const Case cases[] {
        { "size prefix far beyond the text",      asString ("999999999." + body),            Outcome::refused },
        { "size prefix of 2^31",                  asString ("2147483648." + body),           Outcome::refused },
        { "size prefix past 64 bits",             asString ("99999999999999999999." + body), Outcome::refused },
        { "negative size prefix",                 asString ("-4096." + body),                Outcome::refused },
        { "size prefix that is no number",        asString ("12a4." + body),                 Outcome::refused },
        { "no size prefix",                       asString (body),                           Outcome::refused },
        { "size prefix alone",                    asString (text.substr (0, dot + 1)),       Outcome::refused },
        { "empty string",                         asString (""),                             Outcome::refused },
        { "value of another type",                ofAnotherType,                             Outcome::refused },
        { "no state property at all",             Lv2State {},                               Outcome::refused },
        { "truncated to half",                    asString (text.substr (0, text.size() / 2)), Outcome::harmless },
        { "last character cut off",               asString (text.substr (0, text.size() - 1)), Outcome::harmless },
        { "characters outside base64",            asString (notBase64),                      Outcome::harmless },
        { "random bytes",                         asString (randomBytes),                    Outcome::harmless },
        { "random bytes behind a fitting prefix", asString ("200." + randomBytes),           Outcome::harmless },
        { "without its terminating zero",         unterminated,                              Outcome::harmless },
    };

    const auto input = makeSignal (stress::Signal::noise, 48000.0, 2, 0.05, 13);
    const BlockPattern blocks { "512", 512, { 512 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plugin = startLv2 (*world, 48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        apply (*plugin, before);
        exchangeMessages (*plugin);

        std::string error;
        const auto taken = plugin->restoreState (c.state, error);

        if (c.outcome == Outcome::refused)
            EXPECT_FALSE (taken) << "the damaged state was taken";

        // Whatever the plug-in made of it comes back in its messages.
        const auto output = renderLv2 (*plugin, input, blocks, { std::nullopt, std::nullopt });
        const auto checked = audit (output);
        EXPECT_TRUE (checked.passed()) << checked.describe();

        const auto after = knownSettings (*plugin);

        for (const auto& p : sorvaneParameters)
        {
            const auto value = after.*p.field;
            EXPECT_TRUE (std::isfinite (value) && value >= p.minimum && value <= p.maximum) << p.symbol << " = " << value;
        }

        if (! taken)
            expectSettings (after, before);

        // And the instance takes a good state afterwards.
        ASSERT_TRUE (plugin->restoreState (good, error)) << error;
        exchangeMessages (*plugin);
        EXPECT_EQ (knownSettings (*plugin).drive, 10.0f);
        EXPECT_EQ (knownSettings (*plugin).output, -12.0f);
    }
}

//==============================================================================
TEST (Lv2Presets, EveryListedPresetApplies)
{
    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);
    const auto plugin = startLv2 (*world, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    Settings settings;
    settings.drive = 20.0f;
    settings.tone = 40.0f;
    apply (*plugin, settings);
    exchangeMessages (*plugin);

    // JUCE writes a preset per program; Sorvane's one program carries no
    // settings, so applying it leaves them as they are. The factory presets
    // beside it (under <uri>/presets/) are checked against their table by the
    // renderer's suite, where the table is at hand.
    const auto presets = plugin->presets();
    int programs = 0;

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.uri);
        const auto isProgram = preset.uri.rfind (sorvaneUri + ":", 0) == 0;
        EXPECT_TRUE (isProgram || preset.uri.rfind (sorvaneUri + "/presets/", 0) == 0);

        if (! isProgram)
            continue;

        ++programs;
        std::string error;
        EXPECT_TRUE (plugin->applyPreset (preset.uri, error)) << error;
        exchangeMessages (*plugin);
        expectSettings (knownSettings (*plugin), settings);
    }

    EXPECT_EQ (programs, 1);

    std::string error;
    EXPECT_FALSE (plugin->applyPreset (sorvaneUri + ":no-such-preset", error));
    EXPECT_NE (error.find ("no-such-preset"), std::string::npos) << error;
}

//==============================================================================
TEST (Lv2AgainstVst3, SameOutputBitForBit)
{
    // Both bundles run the same processor code, so the same audio with the
    // same settings, changed at the same block, must come out identical.
    const BlockPattern patterns[] {
        { "1",       1,   { 1 } },
        { "64",      64,  { 64 } },
        { "512",     512, { 512 } },
        { "varying", 512, { 512, 1, 17, 333, 64, 511, 7, 256 } },
    };

    Settings first;
    first.drive = 85.0f;
    first.tone = 35.0f;
    first.input = 6.0f;
    first.mix = 75.0f;
    first.output = -3.0f;

    Settings later;
    later.drive = 15.0f;
    later.tone = 95.0f;
    later.input = -12.0f;
    later.mix = 100.0f;
    later.output = 4.5f;

    const auto world = bundleWorld();
    ASSERT_NE (world, nullptr);

    long long cases = 0, samples = 0;

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& pattern : patterns)
        {
            for (const auto channels : { 1, 2 })
            {
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, blocks of " + pattern.name + ", "
                              + (channels == 1 ? "mono" : "stereo"));

                const auto input = makeSignal (stress::Signal::noise, rate, channels, 1.0, (juce::int64) rate + channels);
                const Schedule schedule { first, later };

                const auto lv2 = startLv2 (*world, rate, pattern.maxBlock);
                ASSERT_NE (lv2, nullptr);
                const auto vst3 = startVst3 (rate, pattern.maxBlock, channels);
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

    std::cout << "[ COMPARED ] " << cases << " cases, " << samples << " samples per format, LV2 against VST3\n";
}
