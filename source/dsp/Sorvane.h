#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/DriveAmp.h"
#include "dsp/Filter.h"
#include "dsp/HalfBandOversampler.h"
#include "dsp/LimiterDriver.h"
#include "dsp/MixCircuit.h"
#include "dsp/OutputFilter.h"
#include "dsp/SummingAmp.h"
#include "dsp/simd/MathsPath.h"

// The exciter circuit: drive and tone at 4x, a tanh limiter whose gain follows
// an exponential envelope detector at 8x, then the recombination networks at
// the host rate.
template <typename SampleType>
class Sorvane
{
public:
    Sorvane() = default;

    // Drive and tone in percent, as the parameters hold them. The stages glide
    // to them from the next block on; preparation snaps the stages to
    // whatever they are then. Set on the thread that runs the engine.
    void setControls (float drivePercent, float tonePercent) noexcept
    {
        drive = drivePercent;
        tone = tonePercent;
    }

    void prepare (float newSampleRate, int newBlockSize, int newNumChannels);

    // One or two channels, no longer than the prepared block size.
    void process (juce::AudioBuffer<SampleType>& buffer) noexcept;

    // The path this processor runs best, unless a test or the benchmark asks
    // for another it can run.
    void setMathsPath (sorvane::MathsPath path) noexcept
    {
        mathsPath = sorvane::isAvailable (path) ? path : sorvane::preferredMathsPath();
    }

    struct Detector
    {
        float thermalVoltage;
        float scale;
    };

    // kT/q a hair below 25.9 mV (bit pattern 0x3CD42C3C), and exactly half of it
    // at the limiter's input (0x3C542C3C).
    static constexpr float thermalVoltage = 0.025899999f;
    static constexpr float limiterInputVoltage = 0.012949999f;

    // The levels through the circuit. The input trim lifts the signal by
    // 1.58 (+4 dB) before the dry copy is taken; the pad of 0.3125 (-10 dB)
    // sets how hard the drive amp is hit; the detector sees 0.05 of the signal
    // and the limiter's envelope is amplified 100 times; after the generator
    // the make-up gain of 1020 (+60 dB) brings the harmonics back to the dry
    // signal's level, and the output is halved (-6 dB). Drive and tone arrive
    // in percent and reach their stages divided by 100; the mix network always
    // runs at its full setting, Mix itself being applied by the processor.
    static constexpr float inputGain = 1.58f;
    static constexpr float preOversamplingGain = 0.3125f;
    static constexpr float detectorInputScale = 0.05f;
    static constexpr float limiterGain = 100.0f;
    static constexpr float postOversamplingGain = 1020.0f;
    static constexpr float finalGain = 0.5f;
    static constexpr float controlScale = 100.0f;
    static constexpr float mixCircuitTarget = 1.0f;

private:
    void generateHarmonics (float* const* signals, int numSignals, int numSamples) noexcept;

    float sampleRate = 44100.0f;
    int blockSize = 0;
    int numChannels = 0;

    float drive = 0.0f;
    float tone = 0.0f;

    DriveAmp driveAmps[2];
    Filter filters[2];
    juce::AudioBuffer<SampleType> sideBuffer;
    Detector detectors[2] { { thermalVoltage, 0.2f }, { thermalVoltage, 0.2f } };
    LimiterDriver limiterDrivers[2];
    float limiterVoltage[2] { limiterInputVoltage, limiterInputVoltage };
    HalfBandOversampler innerOversampler { 1 };
    MixCircuit mixCircuits[2];
    SummingAmp summingAmps[2];
    OutputFilter outputFilters[2];
    juce::AudioBuffer<SampleType> dryBuffer;
    HalfBandOversampler outerOversampler { 2 };

    sorvane::MathsPath mathsPath = sorvane::preferredMathsPath();

    // The tests' view of the stages and buffers: nothing else looks inside.
    friend struct EngineTestSeam;
};
