#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cfloat>

#include "HalfBandOversampler.h"
#include "SummingAmp.h"

//==============================================================================
// A linear control ramp with the behaviour of a linear juce::SmoothedValue,
// except that a new target within float precision of the current one (FLT_MIN
// absolute or FLT_EPSILON relative; non-finite values only when identical) is
// ignored, so parameter jitter never restarts a glide. The last step lands
// exactly on the target.
class ControlRamp
{
public:
    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float newValue) noexcept
    {
        target = current = newValue;
        countdown = 0;
    }

    void setTargetValue (float newValue) noexcept
    {
        if (isApproximatelyEqual (newValue, target))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        step = (target - current) / static_cast<float> (countdown);
    }

    float getNextValue() noexcept
    {
        if (! isSmoothing())
            return target;

        --countdown;

        if (isSmoothing())
            current += step;
        else
            current = target;

        return current;
    }

    bool isSmoothing() const noexcept        { return countdown > 0; }
    float getCurrentValue() const noexcept   { return current; }
    float getTargetValue() const noexcept    { return target; }

    static bool isApproximatelyEqual (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= FLT_MIN
            || difference <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
    }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};

namespace sorvane
{
    // Every stage draws a fixed deviation for each component when it is built,
    // as a real unit leaves the factory with its own parts. A deviation only
    // takes effect in proportion to the stage's tolerance.
    inline float drawDeviation (float nominal) noexcept
    {
        const auto r = juce::Random::getSystemRandom().nextFloat();
        return (r - 0.5f) * nominal;
    }

    inline float withTolerance (float nominal, float deviation, float tolerance) noexcept
    {
        return nominal + deviation * tolerance;
    }

    // How the harmonic generator evaluates exp and tanh. Every path gives the
    // correctly rounded float (double-precision evaluation, rounded once);
    // reference does it one sample at a time with the C library.
    enum class MathsPath { reference, sse2, avx2, avx512 };

    bool cpuHasAvx2() noexcept;      // and FMA
    bool cpuHasAvx512() noexcept;    // F and DQ, and FMA

    // Whether this processor can take the path, and the one it runs best.
    bool isAvailable (MathsPath) noexcept;
    MathsPath preferredMathsPath() noexcept;

    // side[i] = (exp ((signal[i] * inputScale) / vt) - 1) * scale
    void detectorBlock (MathsPath, const float* signal, float* side, int numSamples,
                        float inputScale, float vt, float scale) noexcept;

    // signal[i] = tanh (signal[i] / limiterInput) * (side[i] * gain)
    void limiterBlock (MathsPath, float* signal, const float* side, int numSamples,
                       float limiterInput, float gain) noexcept;
}

//==============================================================================
// Second-order stage in transposed direct form II.
class Biquad
{
public:
    virtual void process (float* samples, int numSamples) = 0;
    virtual float processSample (float x) = 0;

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

protected:
    ~Biquad() = default;

    float secondOrderStep (float x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = (b1 * x + z2) - a1 * y;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // While the control glides, the coefficients follow it sample by sample;
    // once it rests they are fixed for the rest of the block.
    template <typename Stage>
    static void processRamped (Stage& stage, float* samples, int numSamples) noexcept
    {
        int i = 0;

        for (; i < numSamples && stage.smoothedValue.isSmoothing(); ++i)
        {
            stage.applyControl (stage.smoothedValue.getNextValue());
            stage.updateCoefficients();
            samples[i] = stage.processSample (samples[i]);
        }

        stage.processFixed (samples + i, numSamples - i, Stage::shapeBlock);
    }

    // The second-order step over a block with fixed coefficients, the state
    // kept in registers rather than in the object the samples might alias.
    template <typename Shape>
    void processFixed (float* samples, int numSamples, Shape&& shape) noexcept
    {
        const auto c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
        auto s1 = z1, s2 = z2;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = samples[i];
            const auto y = c0 * x + s1;
            s1 = (c1 * x + s2) - d1 * y;
            s2 = c2 * x - d2 * y;
            samples[i] = y;
        }

        z1 = s1;
        z2 = s2;

        // The output shaping has no memory: a separate, vectorised pass.
        shape (samples, numSamples);
    }

public:
    // Both channels' stages over their blocks. While neither control glides,
    // the two recurrences run side by side in one loop, which hides their
    // latency; the result is the same as running one after the other.
    template <typename Stage>
    static void processPair (Stage& first, float* firstSamples, Stage& second, float* secondSamples, int numSamples) noexcept
    {
        if (first.smoothedValue.isSmoothing() || second.smoothedValue.isSmoothing())
        {
            first.process (firstSamples, numSamples);
            second.process (secondSamples, numSamples);
            return;
        }

        const auto a0 = first.b0, a1 = first.b1, a2 = first.b2, p1 = first.a1, p2 = first.a2;
        const auto c0 = second.b0, c1 = second.b1, c2 = second.b2, q1 = second.a1, q2 = second.a2;
        auto s1 = first.z1, s2 = first.z2, t1 = second.z1, t2 = second.z2;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = firstSamples[i], w = secondSamples[i];
            const auto y = a0 * x + s1;
            const auto v = c0 * w + t1;
            s1 = (a1 * x + s2) - p1 * y;
            t1 = (c1 * w + t2) - q1 * v;
            s2 = a2 * x - p2 * y;
            t2 = c2 * w - q2 * v;
            firstSamples[i] = y;
            secondSamples[i] = v;
        }

        first.z1 = s1; first.z2 = s2;
        second.z1 = t1; second.z2 = t2;

        Stage::shapeBlock (firstSamples, numSamples);
        Stage::shapeBlock (secondSamples, numSamples);
    }

protected:
    template <typename Stage>
    static void prepareRamped (Stage& stage, float newSampleRate) noexcept
    {
        stage.sampleRate = newSampleRate;
        stage.smoothedValue.setCurrentAndTargetValue (stage.smoothedValue.getTargetValue());
        stage.applyControl (stage.smoothedValue.getCurrentValue());
        stage.updateCoefficients();
        stage.z1 = stage.z2 = 0.0f;
    }
};

// First-order stage in transposed direct form II.
class OnePole
{
public:
    // The same first-order step as processSample, over a block, with the state
    // kept in registers. A stage that shapes processSample overrides both.
    virtual void process (float* samples, int numSamples)
    {
        const auto c0 = b0, c1 = b1, d1 = a1;
        auto s1 = z1;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = samples[i];
            const auto y = c0 * x + s1;
            s1 = c1 * x - d1 * y;
            samples[i] = y;
        }

        z1 = s1;
    }

    virtual float processSample (float x)
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y;
        return y;
    }

    // Two stages side by side in one loop, as Biquad::processPair.
    static void processPair (OnePole& first, float* firstSamples, OnePole& second, float* secondSamples, int numSamples) noexcept
    {
        const auto a0 = first.b0, a1 = first.b1, p1 = first.a1;
        const auto c0 = second.b0, c1 = second.b1, q1 = second.a1;
        auto s = first.z1, t = second.z1;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = firstSamples[i], w = secondSamples[i];
            const auto y = a0 * x + s;
            const auto v = c0 * w + t;
            s = a1 * x - p1 * y;
            t = c1 * w - q1 * v;
            firstSamples[i] = y;
            secondSamples[i] = v;
        }

        first.z1 = s;
        second.z1 = t;
    }

    float b0 = 1.0f, b1 = 0.0f, a0 = 1.0f, a1 = 0.0f;
    float z1 = 0.0f;
};

//==============================================================================
// Tone control: a second-order high-pass whose corner follows a 500:1
// logarithmic potentiometer in series with R1, damped by the R2/C2 and R3/C3
// network so that Q stays close to 1/3 across the range.
class Filter final : public Biquad
{
public:
    Filter() { smoothedValue.reset (rampSteps); }

    void process (float* samples, int numSamples) override   { processRamped (*this, samples, numSamples); }
    float processSample (float x) override                   { return secondOrderStep (x); }
    static float shapeOutput (float y) noexcept              { return y; }
    static void shapeBlock (float*, int) noexcept            {}

    void prepare (float newSampleRate) noexcept              { prepareRamped (*this, newSampleRate); }
    void setTarget (float value) noexcept                    { smoothedValue.setTargetValue (value); }
    void setTolerance (float amount) noexcept                { tolerance = amount; updateCoefficients(); }

    void applyControl (float v) noexcept                     { toneResistance = std::pow (500.0f, v) * 100.0f; }
    void updateCoefficients() noexcept;

    static constexpr int rampSteps = 50;

    float r1 = 10000.0f, r2 = 2400.0f, r3 = 1000.0f;
    float c1 = 4.7e-9f, c2 = 5.6e-11f, c3 = 4.7e-6f;
    float toneResistance = 0.0f;
    float r1Deviation = sorvane::drawDeviation (r1);
    float r2Deviation = sorvane::drawDeviation (r2);
    float r3Deviation = sorvane::drawDeviation (r3);
    float c1Deviation = sorvane::drawDeviation (c1);
    float c2Deviation = sorvane::drawDeviation (c2);
    float c3Deviation = sorvane::drawDeviation (c3);
    ControlRamp smoothedValue;
    float tolerance = 0.0f;
    float sampleRate = 44100.0f;
};

//==============================================================================
// Drive amplifier: a non-inverting op-amp stage (Rf || Cf in the feedback,
// Rd in series with Cs to ground) followed by a cubic soft clipper that
// saturates at the rails, +-54.
class DriveAmp final : public Biquad
{
public:
    DriveAmp() { smoothedValue.reset (rampSteps); }

    void process (float* samples, int numSamples) override   { processRamped (*this, samples, numSamples); }

    float processSample (float x) override                   { return shapeOutput (secondOrderStep (x)); }

    // Cubic soft clipper: gain 1.5 for small signals, flat at the rails.
    static float shapeOutput (float y) noexcept
    {
        const auto u = y / railVoltage;
        const auto cubic = (((u * u) * u) / -3.0f + u) * 81.0f;
        const auto upper = u >= 1.0f ? railVoltage : cubic;
        return u <= -1.0f ? -railVoltage : upper;
    }

    // shapeOutput over a block, four samples at a time.
    static void shapeBlock (float* samples, int numSamples) noexcept
    {
        const auto rail = _mm_set1_ps (railVoltage);
        int i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto u = _mm_div_ps (_mm_loadu_ps (samples + i), rail);
            const auto cubic = _mm_mul_ps (_mm_add_ps (_mm_div_ps (_mm_mul_ps (_mm_mul_ps (u, u), u), _mm_set1_ps (-3.0f)), u), _mm_set1_ps (81.0f));
            const auto high = _mm_cmpge_ps (u, _mm_set1_ps (1.0f));
            const auto low = _mm_cmple_ps (u, _mm_set1_ps (-1.0f));
            auto y = _mm_or_ps (_mm_and_ps (high, rail), _mm_andnot_ps (high, cubic));
            y = _mm_or_ps (_mm_and_ps (low, _mm_set1_ps (-railVoltage)), _mm_andnot_ps (low, y));
            _mm_storeu_ps (samples + i, y);
        }

        for (; i < numSamples; ++i)
            samples[i] = shapeOutput (samples[i]);
    }

    void prepare (float newSampleRate) noexcept              { prepareRamped (*this, newSampleRate); }
    void setTarget (float value) noexcept                    { smoothedValue.setTargetValue (value); }
    void setTolerance (float amount) noexcept                { tolerance = amount; updateCoefficients(); }

    void applyControl (float v) noexcept                     { driveResistance = std::pow (50000.0f, 1.0f - v) + 150.0f; }
    void updateCoefficients() noexcept;

    static constexpr int rampSteps = 100;
    static constexpr float railVoltage = 54.0f;

    float feedbackResistance = 20000.0f;
    float shuntCapacitance = 4.7e-6f;
    float feedbackCapacitance = 2e-11f;
    float driveResistance = 150.0f;
    float feedbackResistanceDeviation = sorvane::drawDeviation (feedbackResistance);
    float shuntCapacitanceDeviation = sorvane::drawDeviation (shuntCapacitance);
    float feedbackCapacitanceDeviation = sorvane::drawDeviation (feedbackCapacitance);
    ControlRamp smoothedValue;
    float tolerance = 0.0f;
    float sampleRate = 44100.0f;
};

//==============================================================================
// Coupling network into the summing amplifier: C in series with Rs into Rg,
// with an output gain of Rg^v.
class MixCircuit final : public OnePole
{
public:
    MixCircuit() { smoothedValue.reset (rampSteps); }

    void process (float* samples, int numSamples) override
    {
        int i = 0;

        for (; i < numSamples && smoothedValue.isSmoothing(); ++i)
        {
            smoothedValue.getNextValue();
            updateCoefficients();
            samples[i] = processSample (samples[i]) * gain;
        }

        OnePole::process (samples + i, numSamples - i);

        for (; i < numSamples; ++i)
            samples[i] *= gain;
    }

    void prepare (float newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        smoothedValue.setCurrentAndTargetValue (smoothedValue.getTargetValue());
        updateCoefficients();
        z1 = 0.0f;
    }

    static void processPair (MixCircuit& first, float* firstSamples, MixCircuit& second, float* secondSamples, int numSamples) noexcept
    {
        if (first.smoothedValue.isSmoothing() || second.smoothedValue.isSmoothing())
        {
            first.process (firstSamples, numSamples);
            second.process (secondSamples, numSamples);
            return;
        }

        OnePole::processPair (first, firstSamples, second, secondSamples, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            firstSamples[i] *= first.gain;
            secondSamples[i] *= second.gain;
        }
    }

    void setTarget (float value) noexcept                    { smoothedValue.setTargetValue (value); }
    void setTolerance (float amount) noexcept                { tolerance = amount; updateCoefficients(); }
    void updateCoefficients() noexcept;

    static constexpr int rampSteps = 100;

    float seriesResistance = 150000.0f;
    float capacitance = 4.7e-6f;
    float gainResistance = 10000.0f;
    float gain = 0.0f;
    float seriesResistanceDeviation = sorvane::drawDeviation (seriesResistance);
    float capacitanceDeviation = sorvane::drawDeviation (capacitance);
    float gainResistanceDeviation = sorvane::drawDeviation (gainResistance);
    ControlRamp smoothedValue;
    float tolerance = 0.0f;
    float sampleRate = 44100.0f;
};

// RC low-pass (about 3.1 Hz) that turns the limiter's detector signal into a
// slow envelope.
class LimiterDriver final : public OnePole
{
public:
    void prepare (float newSampleRate) noexcept;

    float resistance = 510000.0f;
    float gain = 1.0f;
    float capacitance = 1e-7f;
    float samplePeriod = 1.0f / 44100.0f;
    float bilinearScale = 88200.0f;
};

// Output coupling capacitor into the load: removes DC, about 0.999 in band.
class OutputFilter final : public OnePole
{
public:
    void prepare (float newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        updateCoefficients();
        z1 = 0.0f;
    }

    void setTolerance (float amount) noexcept                { tolerance = amount; updateCoefficients(); }
    void updateCoefficients() noexcept;

    float seriesResistance = 150.0f;
    float capacitance = 4.7e-5f;
    float loadResistance = 150000.0f;
    float seriesResistanceDeviation = sorvane::drawDeviation (seriesResistance);
    float capacitanceDeviation = sorvane::drawDeviation (capacitance);
    float loadResistanceDeviation = sorvane::drawDeviation (loadResistance);
    float tolerance = 0.0f;
    float sampleRate = 44100.0f;
};

//==============================================================================
// The exciter circuit: drive and tone at 4x, a tanh limiter whose gain follows
// an exponential envelope detector at 8x, then the recombination networks at
// the host rate.
template <typename SampleType>
class Sorvane
{
public:
    Sorvane() = default;

    void prepare (float newSampleRate, int newBlockSize, int newNumChannels);
    void process (juce::AudioBuffer<SampleType>& buffer) noexcept;

    // The path this processor runs best, unless a test asks for another.
    void setMathsPath (sorvane::MathsPath path) noexcept
    {
        mathsPath = sorvane::isAvailable (path) ? path : sorvane::preferredMathsPath();
    }

    struct Detector
    {
        float thermalVoltage;
        float scale;
    };

    // Drive and tone in percent, as the parameters hold them. The stages glide
    // to them from the next block on; preparation snaps the stages to
    // whatever they are then. Set on the thread that runs the engine.
    void setControls (float drivePercent, float tonePercent) noexcept
    {
        drive = drivePercent;
        tone = tonePercent;
    }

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

    // kT/q a hair below 25.9 mV (bit pattern 0x3CD42C3C), and exactly half of it
    // at the limiter's input (0x3C542C3C).
    static constexpr float thermalVoltage = 0.025899999f;
    static constexpr float limiterInputVoltage = 0.012949999f;

    static constexpr float inputGain = 1.58f;
    static constexpr float preOversamplingGain = 0.3125f;
    static constexpr float detectorInputScale = 0.05f;
    static constexpr float limiterGain = 100.0f;
    static constexpr float postOversamplingGain = 1020.0f;
    static constexpr float finalGain = 0.5f;
    static constexpr float controlScale = 100.0f;
    static constexpr float mixCircuitTarget = 1.0f;

private:
    void generateHarmonics (float* left, float* right, int numSamples) noexcept;

    sorvane::MathsPath mathsPath = sorvane::preferredMathsPath();
};
