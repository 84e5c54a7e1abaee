#pragma once

// What the LV2 host-level tests share: the plug-in's URIs and settings, the
// bundles, running the LV2 and VST3 side by side over the same blocks,
// comparing their output bit for bit, and running the LV2 tools as a user does.

#include "Lv2Host.h"
#include "PluginHost.h"
#include "HostFixture.h"
#include "PresetNames.h"
#include "Settings.h"
#include "../CommandRunner.h"
#include "../SampleComparison.h"
#include "../StressSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace lv2test
{
    namespace fs = std::filesystem;
    using sorvane::host::Lv2Control;
    using sorvane::host::Lv2Plugin;
    using sorvane::host::Lv2State;
    using sorvane::host::Lv2World;
    using sorvane::test::loadPrepared;

    // Hosts identify saved instances by these: they must never change.
    const std::string sorvaneUri = "https://sorvane.audio/plugins/sorvane";
    const std::string monoUri = "https://sorvane.audio/plugins/sorvane-mono";

    inline const std::string& uriFor (int channels)   { return channels == 1 ? monoUri : sorvaneUri; }

    inline fs::path lv2Bundle()        { return SORVANE_LV2_BUNDLE; }

    //==============================================================================
    using sorvane::test::CommandOptions;
    using sorvane::test::CommandResult;
    using sorvane::test::isInstalled;

    // A tool as a user runs it in a terminal: its output and errors together
    // in `out`.
    inline CommandResult runTool (const std::vector<std::string>& command, CommandOptions options = {})
    {
        options.errorIntoOutput = true;
        return sorvane::test::runCommand (command, options);
    }

    // For an LV2 host: only `folders` on its search path, by default the built
    // bundle's folder alone.
    inline CommandOptions withLv2Path (CommandOptions options = {}, std::string folders = lv2Bundle().parent_path().string())
    {
        options.environment.emplace_back ("LV2_PATH", std::move (folders));
        return options;
    }

    inline std::vector<std::string> linesOf (const std::string& text)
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
    // The settings in the parameters' own units, in the parameter table's
    // order; a parameter's ID is its LV2 port symbol.
    using sorvane::tools::Settings;
    using sorvane::parameterInfos;
    namespace param = sorvane::parameterIndex;

    // The factory presets as the preset table gives them, and where the
    // bundle's presets.ttl puts each.
    using sorvane::factoryPresets;

    inline std::string presetUri (const std::string& pluginUri, const sorvane::FactoryPreset& preset)
    {
        return pluginUri + "/presets/" + sorvane::presets::uriNameOf (preset.name);
    }

    inline void apply (Lv2Plugin& plugin, const Settings& settings)
    {
        for (size_t i = 0; i < parameterInfos.size(); ++i)
            plugin.setValue (parameterInfos[i].id, settings[i]);
    }

    // The VST3 host speaks normalised values; worked out in float as the
    // plug-in's linear ranges do, so that both formats land on the same value.
    inline void apply (juce::AudioPluginInstance& plugin, const Settings& settings)
    {
        for (size_t i = 0; i < parameterInfos.size(); ++i)
            if (auto* parameter = sorvane::host::findParameter (plugin, parameterInfos[i].name))
                parameter->setValue (parameterInfos[i].toNormalised (settings[i]));
    }

    inline std::unique_ptr<Lv2World> bundleWorld()
    {
        std::string error;
        auto world = Lv2World::loadBundle (lv2Bundle().string(), error);
        EXPECT_NE (world, nullptr) << error;
        return world;
    }

    using sorvane::host::Lv2FeatureSet;

    // Instantiated and activated, or nullptr with a test failure saying why.
    inline std::unique_ptr<Lv2Plugin> startLv2 (Lv2World& world, double rate, int maxBlock,
                                         const std::string& uri = sorvaneUri, Lv2FeatureSet features = Lv2FeatureSet::full)
    {
        std::string error;
        auto plugin = world.instantiate (uri, rate, maxBlock, error, features);
        EXPECT_NE (plugin, nullptr) << error;

        if (plugin != nullptr)
            plugin->activate();

        return plugin;
    }

    //==============================================================================
    using Channels = std::vector<std::vector<float>>;

    // `seconds` of a stress signal, the same for every format.
    inline Channels makeSignal (stress::Signal signal, double rate, int channels, double seconds, juce::int64 seed)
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
    inline Channels render (const Channels& input, const BlockPattern& pattern, const Schedule& schedule,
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

    inline Channels renderLv2 (Lv2Plugin& plugin, const Channels& input, const BlockPattern& pattern, const Schedule& schedule)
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

    inline Channels renderVst3 (juce::AudioPluginInstance& plugin, const Channels& input, const BlockPattern& pattern,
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

    using sorvane::test::sameSamples;

    // Whether the plug-in plays these settings, whatever its ports and state
    // say: started again (filters from silence, Drive and Tone gliding from
    // their defaults, as after any activation), it turns a probe into exactly
    // what a fresh instance with the settings on its ports does.
    inline ::testing::AssertionResult playsSettings (Lv2World& world, Lv2Plugin& plugin, const Settings& expected)
    {
        std::string error;
        auto reference = world.instantiate (plugin.uri(), plugin.sampleRate(), plugin.maxBlockLength(), error);

        if (reference == nullptr)
            return ::testing::AssertionFailure() << "no instance to compare with: " << error;

        reference->activate();
        apply (*reference, expected);
        plugin.deactivate();
        plugin.activate();

        const auto probe = makeSignal (stress::Signal::noise, plugin.sampleRate(), plugin.numAudioInputs(), 0.05, 17);
        const BlockPattern blocks { "256", 256, { 256 } };
        const auto heard = render (probe, blocks, {},
                                   [&] (const float* const* in, float* const* out, int channels, int n)
                                   { return plugin.process (in, out, channels, n, error); },
                                   [] (const Settings&) {});
        const auto wanted = render (probe, blocks, {},
                                    [&] (const float* const* in, float* const* out, int channels, int n)
                                    { return reference->process (in, out, channels, n, error); },
                                    [] (const Settings&) {});

        for (size_t c = 0; c < probe.size(); ++c)
            if (std::memcmp (heard[c].data(), wanted[c].data(), sizeof (float) * heard[c].size()) != 0)
            {
                auto failure = ::testing::AssertionFailure() << "it does not play";

                for (size_t i = 0; i < parameterInfos.size(); ++i)
                    failure << " " << parameterInfos[i].name << " " << expected[i];

                return failure << " (channel " << c << ")";
            }

        return ::testing::AssertionSuccess();
    }

    // A state as the 1.3.0 bundle (JUCE's LV2 wrapper) saved it, the only one
    // that carries parameter values: JUCE's "<size>.<base64>" text, with its
    // terminating zero, of the chunk that holds the parameter tree as XML.
    inline Lv2State legacyState (const Settings& settings)
    {
        juce::XmlElement tree ("PARAMETERS");

        for (size_t i = 0; i < parameterInfos.size(); ++i)
        {
            auto* child = tree.createNewChildElement ("PARAM");
            child->setAttribute ("id", parameterInfos[i].id);
            child->setAttribute ("value", settings[i]);
        }

        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (tree, chunk);
        const auto text = chunk.toBase64Encoding().toStdString();

        sorvane::host::Lv2StateProperty property;
        property.key = sorvaneUri + ":StateString";
        property.type = "http://lv2plug.in/ns/ext/atom#String";
        property.flags = 3;   // POD and portable
        property.value.assign (text.begin(), text.end());
        property.value.push_back (0);
        return { property };
    }

    // A block of silence: the plug-in takes the control ports' values at the
    // start of a run.
    inline void exchangeMessages (Lv2Plugin& plugin)
    {
        std::vector<float> silence (64, 0.0f), left (64), right (64);
        const float* in[] { silence.data(), silence.data() };
        float* out[] { left.data(), right.data() };
        std::string error;
        EXPECT_TRUE (plugin.process (in, out, plugin.numAudioInputs(), 64, error)) << error;
    }

    inline void expectSettings (const Settings& actual, const Settings& expected, float tolerance = 0.0f)
    {
        for (size_t i = 0; i < parameterInfos.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], tolerance) << parameterInfos[i].id;
    }

    inline stress::OutputAudit audit (const Channels& output)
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
