#pragma once

// What the stress, hostile-audio and concurrency tests share, in process and
// through the hosted VST3 alike: the test signals, the audit of every output
// sample and the hostile-input run. Depends on JUCE's audio basics and its
// AudioProcessor interface only.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cfloat>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

namespace stress
{
    enum class Signal { noise, sine, silence, dc, square };

    constexpr Signal allSignals[] { Signal::noise, Signal::sine, Signal::silence, Signal::dc, Signal::square };

    inline const char* nameOf (Signal s)
    {
        switch (s)
        {
            case Signal::noise:   return "noise";
            case Signal::sine:    return "sines";
            case Signal::silence: return "silence";
            case Signal::dc:      return "dc";
            case Signal::square:  return "square";
        }

        return "?";
    }

    // The test signals, continuous from one block to the next. Everything is
    // within full scale, and the square and DC sit right on it.
    class SignalSource
    {
    public:
        SignalSource (Signal kind, double sampleRate, juce::int64 seed)
            : signal (kind), rate (sampleRate), random (seed) {}

        void fill (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
        {
            for (int c = 0; c < numChannels; ++c)
            {
                auto* out = buffer.getWritePointer (c);

                for (int i = 0; i < numSamples; ++i)
                    out[i] = sample (c, position + i);
            }

            position += numSamples;
        }

    private:
        float sample (int channel, juce::int64 n) noexcept
        {
            const auto t = (double) n / rate;

            switch (signal)
            {
                case Signal::noise:
                    return 2.0f * random.nextFloat() - 1.0f;

                case Signal::sine:
                {
                    // 1 kHz on the left, a tone at a fifth of the rate on the right:
                    // the exciter's own band, and the top of the oversampled range.
                    const auto frequency = channel == 0 ? 1000.0 : rate * 0.2;
                    return 0.9f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * t);
                }

                case Signal::silence:
                    return 0.0f;

                case Signal::dc:
                    return channel == 0 ? 1.0f : -0.5f;

                case Signal::square:
                    return std::fmod (t * 110.0 + 0.25 * channel, 1.0) < 0.5 ? 1.0f : -1.0f;
            }

            return 0.0f;
        }

        Signal signal;
        double rate;
        juce::Random random;
        juce::int64 position = 0;
    };

    // Every output sample must be finite, within full scale and either zero or
    // a normal number (a subnormal costs a slow path on every later operation).
    // Counts what it saw and keeps the first offence. Allocates nothing, so it
    // may run on an audio thread.
    class OutputAudit
    {
    public:
        static bool isAcceptable (float x) noexcept
        {
            return std::isfinite (x) && std::abs (x) <= 1.0f && (x == 0.0f || std::abs (x) >= FLT_MIN);
        }

        void check (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
        {
            for (int c = 0; c < numChannels; ++c)
            {
                const auto* samples = buffer.getReadPointer (c);

                for (int i = 0; i < numSamples; ++i)
                {
                    if (! isAcceptable (samples[i]))
                    {
                        if (failures++ == 0)
                        {
                            firstValue = samples[i];
                            firstChannel = c;
                            firstSample = i;
                            firstBlock = blocks;
                        }
                    }
                }
            }

            samplesChecked += (juce::int64) numChannels * numSamples;
            ++blocks;
        }

        bool passed() const noexcept   { return failures == 0 && samplesChecked > 0; }

        std::string describe() const
        {
            std::ostringstream out;
            out << samplesChecked << " samples in " << blocks << " blocks checked";

            if (samplesChecked == 0)
                out << " (none: nothing ran)";

            if (failures > 0)
                out << ", " << failures << " unacceptable; first: " << firstValue << " at block " << firstBlock
                    << ", channel " << firstChannel << ", sample " << firstSample;

            return out.str();
        }

        juce::int64 blocks = 0, samplesChecked = 0, failures = 0;

    private:
        float firstValue = 0.0f;
        int firstChannel = -1, firstSample = -1;
        juce::int64 firstBlock = -1;
    };

    // The hostile samples a broken source upstream can hand the plug-in, each
    // with the clean sample the input stage is meant to turn it into: NaN and
    // subnormals are silence; infinities and absurd levels hit the input clip
    // like any sample beyond full scale (16 is past it at every Input setting,
    // down to -24 dB, so it clips to exactly +-1 there too).
    struct HostileSample
    {
        const char* name;
        float value;
        float standIn;
    };

    inline const HostileSample hostileSamples[] {
        { "NaN",               std::numeric_limits<float>::quiet_NaN(),   0.0f },
        { "NegativeNaN",      -std::numeric_limits<float>::quiet_NaN(),   0.0f },
        { "SignallingNaN",     std::numeric_limits<float>::signaling_NaN(), 0.0f },
        { "PlusInfinity",      std::numeric_limits<float>::infinity(),   16.0f },
        { "MinusInfinity",    -std::numeric_limits<float>::infinity(),  -16.0f },
        { "Plus1e30",          1e30f,                                    16.0f },
        { "Minus1e30",        -1e30f,                                   -16.0f },
        { "FloatMax",          FLT_MAX,                                  16.0f },
        { "Subnormal",         FLT_MIN / 1024.0f,                         0.0f },
        { "NegativeSubnormal", -FLT_MIN / 3.0f,                           0.0f },
        { "SmallestSubnormal", std::numeric_limits<float>::denorm_min(),  0.0f },
    };

    inline void PrintTo (const HostileSample& h, std::ostream* os)   { *os << h.name; }

    // Where in a block the hostile samples go.
    enum class Placement { oneSampleLeft, wholeBlock, everyThirdSample };

    constexpr Placement allPlacements[] { Placement::oneSampleLeft, Placement::wholeBlock, Placement::everyThirdSample };

    inline const char* nameOf (Placement p)
    {
        switch (p)
        {
            case Placement::oneSampleLeft:    return "OneSampleLeft";
            case Placement::wholeBlock:       return "WholeBlock";
            case Placement::everyThirdSample: return "EveryThirdSample";
        }

        return "?";
    }

    inline void PrintTo (Placement p, std::ostream* os)   { *os << nameOf (p); }

    // Writes value at the placement's positions of the first numSamples.
    inline void place (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, Placement where, float value)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                if ((where == Placement::oneSampleLeft && c == 0 && i == numSamples / 3)
                    || where == Placement::wholeBlock
                    || (where == Placement::everyThirdSample && i % 3 == c))
                    buffer.setSample (c, i, value);
    }

    // The next block of the source at half scale into fed, and the same into
    // standIn; in the hostile block, the hostile sample goes into fed and its
    // stand-in into standIn at the same places.
    inline void fillPair (SignalSource& source, juce::AudioBuffer<float>& fed, juce::AudioBuffer<float>& standIn,
                          int numChannels, int numSamples, bool isHostileBlock, Placement where, const HostileSample& hostile)
    {
        source.fill (fed, numChannels, numSamples);
        fed.applyGain (0.5f);
        standIn.makeCopyOf (fed);

        if (isHostileBlock)
        {
            place (fed, numChannels, numSamples, where, hostile.value);
            place (standIn, numChannels, numSamples, where, hostile.standIn);
        }
    }

    // Equal as values, not bit for bit (sameSamples): a negative subnormal
    // flushed to zero leaves -0 where its clean stand-in leaves 0, and that
    // sign is no trace of the hostile value.
    inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                           int numChannels, int numSamples, std::string& where)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = a.getSample (c, i), y = b.getSample (c, i);

                if (! (x == y || (std::isnan (x) && std::isnan (y))))
                {
                    std::ostringstream out;
                    out << "channel " << c << ", sample " << i << ": " << x << " vs " << y;
                    where = out.str();
                    return false;
                }
            }
        }

        return true;
    }

    //==========================================================================
    // The hostile-input run, on any pair of processors prepared alike: both
    // are fed the same noise, block after block, except that in the hostile
    // block one gets the hostile sample at the placement's positions and the
    // other its clean stand-in. Every block, the hostile one and all after it,
    // must come out of both bit for bit the same, and the first one's output
    // must pass the audit.
    struct HostileRun
    {
        double sampleRate;
        int numChannels, blockSize, numBlocks, hostileBlock;
        juce::int64 seed;
    };

    struct HostileRunResult
    {
        OutputAudit audit;
        int firstDifferentBlock = -1;
        std::string difference;

        bool recoveredExactly() const noexcept   { return firstDifferentBlock < 0; }
    };

    inline HostileRunResult runHostile (juce::AudioProcessor& fed, juce::AudioProcessor& standIn, const HostileRun& run,
                                        const HostileSample& hostile, Placement where)
    {
        HostileRunResult result;
        SignalSource source (Signal::noise, run.sampleRate, run.seed);
        juce::AudioBuffer<float> a (run.numChannels, run.blockSize), b (run.numChannels, run.blockSize);
        juce::MidiBuffer midi;

        for (int block = 0; block < run.numBlocks; ++block)
        {
            fillPair (source, a, b, run.numChannels, run.blockSize, block == run.hostileBlock, where, hostile);

            fed.processBlock (a, midi);
            standIn.processBlock (b, midi);
            result.audit.check (a, run.numChannels, run.blockSize);

            std::string at;

            if (! identical (a, b, run.numChannels, run.blockSize, at))
            {
                const auto* which = block < run.hostileBlock ? " (before the hostile one): "
                                  : block == run.hostileBlock ? " (the hostile one): " : " (clean, after it): ";
                result.firstDifferentBlock = block;
                result.difference = "block " + std::to_string (block) + which + at;
                break;
            }
        }

        return result;
    }
}
