// sorvane_format_cost: what a second of audio costs through the built
// Sorvane.lv2 (lilv, through the LV2 host in tools/host) beside the built
// Sorvane.vst3 (JUCE's VST3 hosting), each loaded from disk as a host loads
// it. Default settings, stereo noise in blocks of 512 at 48 kHz. The two
// formats take turns, run after run, so that a machine that gets busier
// part-way weighs on both alike; each figure is the best of the runs, in the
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

    // Seconds of CPU for the whole signal, block by block.
    double timeRun (int numBlocks, const std::function<void (int block)>& processBlock)
    {
        const auto start = threadSeconds();

        for (int block = 0; block < numBlocks; ++block)
            processBlock (block);

        return threadSeconds() - start;
    }

    void report (const char* name, std::vector<double> costs)
    {
        std::sort (costs.begin(), costs.end());
        std::cout << std::left << std::setw (6) << name << std::right << std::fixed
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
    auto lv2 = world != nullptr ? world->instantiate ("https://sorvane.audio/plugins/sorvane", rate, blockSize, error) : nullptr;

    if (lv2 == nullptr)
    {
        std::cerr << "sorvane_format_cost: LV2: " << error << "\n";
        return 1;
    }

    lv2->activate();

    juce::String vst3Error;
    auto vst3 = sorvane::host::loadVST3 (juce::File (SORVANE_VST3_BUNDLE), rate, blockSize, vst3Error);

    if (vst3 == nullptr)
    {
        std::cerr << "sorvane_format_cost: VST3: " << vst3Error << "\n";
        return 1;
    }

    vst3->prepareToPlay (rate, blockSize);

    const auto numBlocks = (int) (seconds * rate / blockSize);
    juce::AudioBuffer<float> noise (channels, numBlocks * blockSize), block (channels, blockSize);
    juce::Random random (1);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

    juce::MidiBuffer midi;
    std::vector<float> lv2Out ((size_t) (channels * blockSize));
    float* lv2Outputs[] { lv2Out.data(), lv2Out.data() + blockSize };

    const auto runLv2 = [&] (int b)
    {
        const float* inputs[] { noise.getReadPointer (0, b * blockSize), noise.getReadPointer (1, b * blockSize) };
        lv2->process (inputs, lv2Outputs, channels, blockSize, error);
    };

    // The host's copy into its buffer is part of the VST3 figure, as the LV2
    // wrapper's own copy is part of the LV2 one.
    const auto runVst3 = [&] (int b)
    {
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, noise, c, b * blockSize, blockSize);

        vst3->processBlock (block, midi);
    };

    const auto audioSeconds = numBlocks * blockSize / rate;
    std::vector<double> lv2Costs, vst3Costs;

    for (int run = 0; run < runs; ++run)
    {
        lv2Costs.push_back (timeRun (numBlocks, runLv2) / audioSeconds);
        vst3Costs.push_back (timeRun (numBlocks, runVst3) / audioSeconds);
    }

    std::cout << "Sorvane, default settings, " << channels << " channels at " << rate / 1000.0 << " kHz in blocks of "
              << blockSize << ": " << audioSeconds << " s of noise, " << runs << " runs, thread CPU time\n";
    report ("LV2", lv2Costs);
    report ("VST3", vst3Costs);

    std::sort (lv2Costs.begin(), lv2Costs.end());
    std::sort (vst3Costs.begin(), vst3Costs.end());
    std::cout << "LV2 / VST3 (best): " << std::setprecision (3) << lv2Costs.front() / vst3Costs.front() << "\n";
    return 0;
}
