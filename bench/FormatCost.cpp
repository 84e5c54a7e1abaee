// sorvane_format_cost: what a second of audio costs through the built
// Sorvane.lv2 (lilv, through the LV2 host in tools/host) beside the built
// Sorvane.vst3 (JUCE's VST3 hosting), each loaded from disk as a host loads
// it. Default settings, noise at 48 kHz: both formats in stereo blocks of 512,
// of one frame (as lv2apply runs the LV2), and mono in blocks of 512. They take turns, run after run, so that a machine that gets busier
// part-way weighs on all alike; each figure is the best of the runs, in the
// thread's CPU time.
//
// Usage: sorvane_format_cost [seconds of audio per run] [runs]

#include "Lv2Host.h"
#include "PluginHost.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iomanip>
#include <iostream>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int channels = 2;

    double threadSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
    }

    void report (const char* name, std::vector<double> costs)
    {
        std::sort (costs.begin(), costs.end());
        std::cout << std::left << std::setw (28) << name << std::right << std::fixed
                  << std::setprecision (2) << std::setw (8) << 1000.0 * costs.front() << " ms best, "
                  << std::setw (8) << 1000.0 * costs[costs.size() / 2] << " ms median per second of audio ("
                  << std::setprecision (3) << 100.0 * costs.front() << " % of a core at real time)\n";
    }
}

int main (int argc, char* argv[])
{
    const auto seconds = argc > 1 ? std::max (0.1, std::atof (argv[1])) : 5.0;
    const auto runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 7;

    const juce::ScopedJuceInitialiser_GUI juce;

    std::string error;
    const auto world = sorvane::host::Lv2World::loadBundle (SORVANE_LV2_BUNDLE, error);

    const auto startLv2 = [&] (const char* uri, int maxBlock)
    {
        auto plugin = world != nullptr ? world->instantiate (uri, rate, maxBlock, error) : nullptr;

        if (plugin == nullptr)
        {
            std::cerr << "sorvane_format_cost: LV2: " << error << "\n";
            std::exit (1);
        }

        plugin->activate();
        return plugin;
    };

    auto lv2 = startLv2 ("https://sorvane.audio/plugins/sorvane", blockSize);
    auto lv2OneFrame = startLv2 ("https://sorvane.audio/plugins/sorvane", 1);
    auto lv2Mono = startLv2 ("https://sorvane.audio/plugins/sorvane-mono", blockSize);

    const auto startVst3 = [&] (int numChannels, int maxBlock)
    {
        juce::String vst3Error;
        auto plugin = sorvane::host::loadVST3 (juce::File (SORVANE_VST3_BUNDLE), rate, maxBlock, vst3Error);

        if (plugin == nullptr || ! sorvane::host::setChannels (*plugin, numChannels))
        {
            std::cerr << "sorvane_format_cost: VST3: " << vst3Error << "\n";
            std::exit (1);
        }

        plugin->prepareToPlay (rate, maxBlock);
        return plugin;
    };

    auto vst3 = startVst3 (2, blockSize);
    auto vst3OneFrame = startVst3 (2, 1);
    auto vst3Mono = startVst3 (1, blockSize);

    const auto numBlocks = (int) (seconds * rate / blockSize);
    const auto numSamples = numBlocks * blockSize;
    juce::AudioBuffer<float> noise (channels, numSamples), block (channels, blockSize);
    juce::Random random (1);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    juce::MidiBuffer midi;
    std::vector<float> lv2Out ((size_t) (channels * blockSize));
    float* lv2Outputs[] { lv2Out.data(), lv2Out.data() + blockSize };

    // The whole signal through an LV2 instance in runs of `length` frames.
    const auto lv2Runs = [&] (sorvane::host::Lv2Plugin& plugin, int numChannels, int length)
    {
        return [&, numChannels, length]
        {
            for (int start = 0; start < numSamples; start += length)
            {
                const float* inputs[] { noise.getReadPointer (0, start), noise.getReadPointer (1, start) };
                plugin.process (inputs, lv2Outputs, numChannels, length, error);
            }
        };
    };

    // The host's copy into its buffer is part of the VST3 figure, as the LV2
    // entry point's own copy is part of the LV2 one.
    const auto vst3Runs = [&] (juce::AudioPluginInstance& plugin, int numChannels, int length)
    {
        return [&, numChannels, length]
        {
            for (int start = 0; start < numSamples; start += length)
            {
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, length);

                for (int c = 0; c < numChannels; ++c)
                    view.copyFrom (c, 0, noise, c, start, length);

                plugin.processBlock (view, midi);
            }
        };
    };

    struct Contender
    {
        const char* name;
        std::function<void()> run;
        std::vector<double> costs;
    };

    std::vector<Contender> contenders {
        { "LV2 stereo, runs of 512", lv2Runs (*lv2, 2, blockSize), {} },
        { "VST3 stereo, blocks of 512", vst3Runs (*vst3, 2, blockSize), {} },
        { "LV2 stereo, runs of 1", lv2Runs (*lv2OneFrame, 2, 1), {} },
        { "VST3 stereo, blocks of 1", vst3Runs (*vst3OneFrame, 2, 1), {} },
        { "LV2 mono, runs of 512", lv2Runs (*lv2Mono, 1, blockSize), {} },
        { "VST3 mono, blocks of 512", vst3Runs (*vst3Mono, 1, blockSize), {} },
    };

    const auto audioSeconds = numSamples / rate;

    for (int run = 0; run < runs; ++run)
    {
        for (auto& contender : contenders)
        {
            const auto start = threadSeconds();
            contender.run();
            contender.costs.push_back ((threadSeconds() - start) / audioSeconds);
        }
    }

    std::cout << "Sorvane, default settings, noise at " << rate / 1000.0 << " kHz: " << audioSeconds << " s, "
              << runs << " runs, thread CPU time\n";

    for (auto& contender : contenders)
    {
        report (contender.name, contender.costs);
        std::sort (contender.costs.begin(), contender.costs.end());
    }

    const auto best = [&] (size_t i) { return contenders[i].costs.front(); };
    std::cout << std::setprecision (3)
              << "LV2 / VST3, blocks of 512 (best):      " << best (0) / best (1) << "\n"
              << "runs of 1 / of 512, LV2 (best):         " << best (2) / best (0) << "\n"
              << "blocks of 1 / of 512, VST3 (best):      " << best (3) / best (1) << "\n"
              << "mono / stereo, LV2 (best):              " << best (4) / best (0) << "\n"
              << "mono / stereo, VST3 (best):             " << best (5) / best (1) << "\n";
    return 0;
}
