// What Sorvane costs per second of stereo audio, and of mono audio beside it,
// against the floor set by the engine's two JUCE oversamplers alone (up 4, up
// 2, down 2, down 4) on the same blocks and channels, measured in the same run
// so a busy machine still gives a stable ratio (with --benchmark_repetitions,
// the least disturbed run of each counts). Also the worst block time over the
// median, in thread CPU time, while drive and tone are automated every block,
// where ramps and denormals would show as spikes.

#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <tuple>

namespace
{
    // Every per-second figure rests on one iteration being this much audio: the reporter divides
    // milliseconds per iteration by 1000 to get seconds per second.
    constexpr double secondsOfAudio = 1.0;

    // nextFloat is in [0, 1), so each sample falls in [-0.5, 0.5).
    void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    }

    // A second of noise, copied block by block into the host buffer (the copy
    // is part of both measurements, and cheap next to either).
    struct NoiseSource
    {
        // The block count rounds up so the last block is full: at 44100 Hz and 512 samples, 86.13
        // becomes 87 blocks, 44544 samples. The noise has exactly numBlocks × blockSize samples,
        // so copyBlock never reads past its end.
        NoiseSource (double rate, int blockSize, int numChannels)
            : numBlocks ((int) std::ceil (rate * secondsOfAudio / blockSize)),
              noise (numChannels, numBlocks * blockSize)
        {
            // A fixed seed gives every benchmark and run the same signal.
            juce::Random random (1);
            fillNoise (noise, random);
        }

        // The block's start is block × the host buffer's length, so that length must equal the
        // blockSize this source was built with, and the buffer needs at least the noise's
        // channels.
        void copyBlock (juce::AudioBuffer<float>& buffer, int block) const
        {
            const auto n = buffer.getNumSamples();
            for (int c = 0; c < noise.getNumChannels(); ++c)
                buffer.copyFrom (c, 0, noise, c, block * n, n);
        }

        int numBlocks;
        juce::AudioBuffer<float> noise;
    };

    // These counters become the reporter's Key; range (1) is the block size in every benchmark
    // registered here. Items count one nominal second of samples per channel, not the rounded-up
    // block total.
    void setRealTimeCounters (benchmark::State& state, double rate, int numChannels)
    {
        state.counters["rate"] = rate;
        state.counters["block"] = (double) state.range (1);
        state.counters["channels"] = numChannels;
        state.SetItemsProcessed (state.iterations() * (int64_t) (rate * secondsOfAudio));
    }

    // One iteration processes one second of noise on a mono or stereo track,
    // with the vector maths the plug-in picks for this processor unless a path
    // is given.
    void runProcessBlock (benchmark::State& state, int numChannels, std::optional<sorvane::MathsPath> path)
    {
        // Ranges 0 and 1 are rate and block size in every caller; the callers pass the channel
        // count from range 2 or range 3.
        const auto rate = (double) state.range (0);
        const auto blockSize = (int) state.range (1);

        SorvaneAudioProcessor processor;
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);

        // A skipped run is flagged as an error, and RatioReporter ignores runs with errors.
        if (! processor.setBusesLayout (layout))
        {
            state.SkipWithError ("the layout was refused");
            return;
        }

        // The block size given here must match the buffer below, which is never larger.
        processor.prepareToPlay (rate, blockSize);

        if (path.has_value())
            processor.engine.setMathsPath (*path);

        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;
        const NoiseSource source (rate, blockSize, numChannels);

        // copyBlock overwrites the buffer before each block, so the plug-in never reprocesses its
        // own output.
        for (auto _ : state)
        {
            for (int block = 0; block < source.numBlocks; ++block)
            {
                source.copyBlock (buffer, block);
                processor.processBlock (buffer, midi);
            }

            // Keeps the compiler from dropping the processing as having no observed result.
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        // Counters are set after the loop, since iterations() is final only then.
        setRealTimeCounters (state, rate, numChannels);
    }

    void processBlockCost (benchmark::State& state)
    {
        // No path is forced, so the processor keeps whichever it chose itself.
        runProcessBlock (state, (int) state.range (2), std::nullopt);
    }

    // The same on each narrower path this processor can take, for the
    // figures a machine without the wider instructions would see.
    void processBlockCostOnPath (benchmark::State& state)
    {
        // Range 2 is a MathsPath as an integer and range 3 the channel count.
        const auto path = static_cast<sorvane::MathsPath> (state.range (2));

        if (! sorvane::isAvailable (path))
        {
            state.SkipWithError ("this processor lacks the instructions");
            return;
        }

        runProcessBlock (state, (int) state.range (3), path);
        // The path counter lets the reporter key these runs by path and channels.
        state.counters["path"] = (double) state.range (2);
    }

    void oversamplerFloor (benchmark::State& state)
    {
        const auto rate = (double) state.range (0);
        const auto blockSize = (int) state.range (1);
        const auto numChannels = (int) state.range (2);
        using Oversampling = juce::dsp::Oversampling<float>;

        // Factor exponents 2 and 1 give up 4 then up 2, both maximum quality, without integer
        // latency. The inner one works on the outer one's output, so it is initialised for four
        // times the block: 512 samples become 2048, then 4096.
        Oversampling outer ((size_t) numChannels, 2, Oversampling::filterHalfBandPolyphaseIIR, true, false);
        Oversampling inner ((size_t) numChannels, 1, Oversampling::filterHalfBandPolyphaseIIR, true, false);
        outer.initProcessing ((size_t) blockSize);
        inner.initProcessing ((size_t) blockSize * 4);

        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        const NoiseSource source (rate, blockSize, numChannels);

        for (auto _ : state)
        {
            for (int block = 0; block < source.numBlocks; ++block)
            {
                source.copyBlock (buffer, block);

                juce::dsp::AudioBlock<float> hostBlock (buffer);
                auto outerBlock = outer.processSamplesUp (hostBlock);
                inner.processSamplesUp (outerBlock);
                // Down runs in the reverse order of up: the inner oversampler writes back into
                // outerBlock, which the outer one then reduces into the host buffer.
                inner.processSamplesDown (outerBlock);
                outer.processSamplesDown (hostBlock);
            }

            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        setRealTimeCounters (state, rate, numChannels);
    }

    // CPU time of this thread: a block's own cost, without the time the
    // machine spent on other work while it ran.
    double threadCpuSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
    }

    // Per-block times with drive and tone moving every block, and a signal that
    // stops dead every other second so decaying filter states pass through the
    // denormal range.
    void automatedBlockSpikes (benchmark::State& state)
    {
        const auto rate = (double) state.range (0);
        const auto blockSize = (int) state.range (1);

        SorvaneAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (2);
        auto& drive = *processor.parameters.getParameter ("drive");
        auto& tone = *processor.parameters.getParameter ("tone");
        // At 48000 Hz and 512 samples this is 94 blocks, 93.75 rounded up.
        const auto numBlocks = (int) std::ceil (rate * secondsOfAudio / blockSize);

        std::vector<double> times;
        // Room for 64 seconds of blocks; with the fixed 20 iterations, push_back never reallocates
        // inside the timed loop.
        times.reserve ((size_t) numBlocks * 64);

        for (auto _ : state)
        {
            for (int block = 0; block < numBlocks; ++block)
            {
                // times.size() / numBlocks counts completed seconds: at 94 blocks a second, blocks
                // 0 to 93 get fresh noise, 94 to 187 silence, and so on.
                if ((times.size() / (size_t) numBlocks) % 2 == 0)
                    fillNoise (buffer, random);
                else
                    buffer.clear();

                // New random values every block, set before the timer starts so only processBlock
                // is measured.
                drive.setValueNotifyingHost (random.nextFloat());
                tone.setValueNotifyingHost (random.nextFloat());

                const auto start = threadCpuSeconds();
                processor.processBlock (buffer, midi);
                times.push_back (threadCpuSeconds() - start);
            }
        }

        std::sort (times.begin(), times.end());
        const auto median = times[times.size() / 2];
        state.counters["worst_over_median"] = times.back() / median;
        // The index truncates: 20 iterations of 94 blocks give 1880 times, and 1879 × 0.999 =
        // 1877.1, so index 1877 is the third largest.
        state.counters["p999_over_median"] = times[(size_t) ((double) (times.size() - 1) * 0.999)] / median;
        setRealTimeCounters (state, rate, 2);
    }

    // 3 rates × 3 block sizes × 2 widths give 18 argument sets, each stereo set before its mono
    // one.
    void rateBlockAndWidthArguments (benchmark::internal::Benchmark* b)
    {
        for (int rate : { 44100, 48000, 96000 })
            for (int block : { 64, 512, 2048 })
                for (int channels : { 2, 1 })
                    b->Args ({ rate, block, channels });
        b->Unit (benchmark::kMillisecond);
    }

    // Collects the runs so that the ratios can be printed once all are done.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (const auto& run : runs)
            {
                // Only plain iterations count, not the mean, median and stddev rows that
                // repetitions add.
                if (run.run_type != Run::RT_Iteration || run.error_occurred)
                    continue;

                const auto name = run.run_name.function_name;
                // Counters are doubles and are cast to int; the rates, sizes and channel counts
                // set here are whole numbers.
                const auto counter = [&run] (const char* counterName) { return (int) run.counters.at (counterName); };
                const Key key { counter ("rate"), counter ("block"), counter ("channels") };
                // The benchmarks report in milliseconds, and one iteration is one second of audio,
                // so this is seconds of CPU per second of audio: 20 ms gives 0.02.
                const auto secondsPerSecond = run.GetAdjustedCPUTime() / 1000.0;   // CPU ms per iteration of 1 s

                // With repetitions, the least disturbed run of each counts.
                const auto keepFastest = [secondsPerSecond] (auto& table, const auto& entry)
                {
                    const auto found = table.find (entry);
                    // Of repeated runs with the same key, the smallest cost is kept.
                    table[entry] = found == table.end() ? secondsPerSecond : std::min (found->second, secondsPerSecond);
                };

                // Path runs are keyed by path and channels alone, since all of them run at
                // pathKey's rate and block.
                if (name == "processBlockCost")             keepFastest (processCost, key);
                else if (name == "processBlockCostOnPath")  keepFastest (pathCost, std::make_pair (counter ("path"), key.channels));
                else if (name == "oversamplerFloor")        keepFastest (floorCost, key);
                else if (name == "automatedBlockSpikes")
                {
                    // std::min on pairs compares worst/median first, so the kept pair is one run's
                    // two ratios together.
                    const std::pair<double, double> ratios { run.counters.at ("worst_over_median").value, run.counters.at ("p999_over_median").value };
                    const auto found = spikes.find (key);
                    spikes[key] = found == spikes.end() ? ratios : std::min (found->second, ratios);
                }
            }
        }

        void printSummary() const
        {
            std::cout << "\nCost per second of audio, stereo and mono\n"
                      << "                ------------------- stereo -------------------   -------------------- mono --------------------\n"
                      << "   rate  block   processBlock   real-time   floor      to floor    processBlock   real-time   floor      to floor   mono / stereo\n";

            // The map iterates in Key order; only stereo keys start a row, and mono is looked up
            // at the same rate and block.
            for (const auto& [key, stereoCost] : processCost)
            {
                if (key.channels != 2)
                    continue;

                // Missing entries give 0, and the Figures methods then print 0 instead of dividing
                // by zero.
                const auto stereo = figures (key);
                const auto mono = figures ({ key.rate, key.block, 1 });
                std::printf ("%7d  %5d   %9.3f ms  %8.1f x  %7.3f ms  %7.2f     %9.3f ms  %8.1f x  %7.3f ms  %7.2f    %12.2f\n",
                             key.rate, key.block,
                             stereo.cost * 1000.0, stereo.realTimeFactor(), stereo.floor * 1000.0, stereo.toFloor(),
                             mono.cost * 1000.0, mono.realTimeFactor(), mono.floor * 1000.0, mono.toFloor(),
                             stereo.cost > 0.0 ? mono.cost / stereo.cost : 0.0);
            }

            if (! pathCost.empty())
            {
                // Each path's cost is set beside the oversampler floor at the same rate and block,
                // from the grid's 48000 Hz, 512-sample runs.
                const auto stereoFloor = floorCost.count ({ pathKey.first, pathKey.second, 2 }) ? floorCost.at ({ pathKey.first, pathKey.second, 2 }) : 0.0;
                const auto monoFloor = floorCost.count ({ pathKey.first, pathKey.second, 1 }) ? floorCost.at ({ pathKey.first, pathKey.second, 1 }) : 0.0;
                std::printf ("\nAt %d Hz, %d-sample blocks, on each vector path\n"
                             "   maths          stereo processBlock   to floor   mono processBlock   to floor   mono / stereo\n",
                             pathKey.first, pathKey.second);

                for (const auto path : { 0, 1, 2, 3 })
                {
                    const auto stereo = pathCost.count ({ path, 2 }) ? pathCost.at ({ path, 2 }) : 0.0;
                    const auto mono = pathCost.count ({ path, 1 }) ? pathCost.at ({ path, 1 }) : 0.0;

                    // Paths with no costs, such as those skipped for missing instructions, print
                    // no row.
                    if (stereo > 0.0 || mono > 0.0)
                        std::printf ("   %-14s %16.3f ms   %8.2f   %14.3f ms   %8.2f   %13.2f\n", pathName (path),
                                     stereo * 1000.0, stereoFloor > 0.0 ? stereo / stereoFloor : 0.0,
                                     mono * 1000.0, monoFloor > 0.0 ? mono / monoFloor : 0.0,
                                     stereo > 0.0 ? mono / stereo : 0.0);
                }
            }

            std::cout << "\nBlock times with drive and tone automated every block (stereo)\n"
                      << "   rate  block   worst / median   99.9th percentile / median\n";

            for (const auto& [key, ratio] : spikes)
                std::printf ("%7d  %5d   %14.2f   %26.2f\n", key.rate, key.block, ratio.first, ratio.second);
        }

        // The BENCHMARK registration reads this too, so path runs and summary lookups share one
        // rate and block size.
        static constexpr std::pair<int, int> pathKey { 48000, 512 };

    private:
        struct Key
        {
            int rate, block, channels;
            bool operator< (const Key& other) const   { return std::tie (rate, block, channels) < std::tie (other.rate, other.block, other.channels); }
        };

        // One row's figures: seconds of CPU per second of audio, for the
        // plug-in and for its oversamplers alone.
        struct Figures
        {
            double cost = 0.0, floor = 0.0;
            // The factor is how many times faster than real time: a cost of 0.02 s per second
            // gives 50.
            double realTimeFactor() const   { return cost > 0.0 ? 1.0 / cost : 0.0; }
            double toFloor() const          { return floor > 0.0 ? cost / floor : 0.0; }
        };

        Figures figures (const Key& key) const
        {
            return { processCost.count (key) ? processCost.at (key) : 0.0, floorCost.count (key) ? floorCost.at (key) : 0.0 };
        }

        static const char* pathName (int path)
        {
            switch (static_cast<sorvane::MathsPath> (path))
            {
                case sorvane::MathsPath::reference: return "scalar";
                case sorvane::MathsPath::sse2:      return "SSE2";
                case sorvane::MathsPath::avx2:      return "AVX2 + FMA";
                case sorvane::MathsPath::avx512:    return "AVX-512";
                case sorvane::MathsPath::neon:      return "NEON";
            }

            // Reached only for a value outside the listed enumerators.
            return "?";
        }

        // processCost and floorCost share keys, so each summary row can set a cost beside its
        // floor.
        std::map<Key, double> processCost, floorCost;
        std::map<std::pair<int, int>, double> pathCost;
        std::map<Key, std::pair<double, double>> spikes;
    };
}

BENCHMARK (processBlockCost)->Apply (rateBlockAndWidthArguments);
BENCHMARK (oversamplerFloor)->Apply (rateBlockAndWidthArguments);
BENCHMARK (processBlockCostOnPath)
    ->ArgsProduct ({ { RatioReporter::pathKey.first }, { RatioReporter::pathKey.second },
                     { (int) sorvane::MathsPath::reference, (int) sorvane::MathsPath::sse2, (int) sorvane::MathsPath::avx2,
                       (int) sorvane::MathsPath::neon },
                     { 2, 1 } })
    ->Unit (benchmark::kMillisecond);
// A fixed 20 iterations gives 20 seconds, alternating noise and silence, within the 64 reserved in
// automatedBlockSpikes.
BENCHMARK (automatedBlockSpikes)->Args ({ 48000, 512 })->Args ({ 48000, 64 })->Unit (benchmark::kMillisecond)->Iterations (20);

int main (int argc, char** argv)
{
    // JUCE is initialised before any benchmark builds a processor.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    RatioReporter reporter;
    // The custom reporter prints the usual rows and gathers the figures that printSummary needs
    // once every run is done.
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
