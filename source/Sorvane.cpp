#include "Sorvane.h"

#include <sleef.h>

using sorvane::withTolerance;

namespace
{
    constexpr float twoPi = 6.2831855f;

    // -12 dB, and 1/54 to bring the drive amp's rails down to +-1.
    const float interStageGain = std::pow (10.0f, -0.6f) * (1.0f / DriveAmp::railVoltage);

    // [7/6] Pade approximant of tan(x), accurate over the half angles that a
    // high-pass below Nyquist needs.
    float padeTan (float x) noexcept
    {
        const auto x2 = x * x;
        const auto numerator = x * (((x2 - 378.0f) * x2 + 17325.0f) * x2 - 135135.0f);
        const auto denominator = ((28.0f * x2 - 3150.0f) * x2 + 62370.0f) * x2 - 135135.0f;
        return numerator / denominator;
    }
}

//==============================================================================
void Filter::updateCoefficients() noexcept
{
    const auto r1Effective = withTolerance (r1, r1Deviation, tolerance);
    const auto r2Effective = withTolerance (r2, r2Deviation, tolerance);
    const auto r3Effective = withTolerance (r3, r3Deviation, tolerance);
    const auto c1Effective = withTolerance (c1, c1Deviation, tolerance);
    const auto c2Effective = withTolerance (c2, c2Deviation, tolerance);
    const auto c3Effective = withTolerance (c3, c3Deviation, tolerance);

    // Corner of the R1 + pot / C1 network, and the damping it sees from R2 || C2 and R3 + C3.
    const auto w = 1.0f / ((r1Effective + toneResistance) * c1Effective);
    const auto fc = w / twoPi;

    const auto r2c2 = r2Effective * w * c2Effective;
    const auto r3c3 = w * r3Effective * c3Effective;
    const auto s1 = std::sqrt (1.0f + r2c2 * r2c2);
    const auto s2 = std::sqrt (1.0f + r3c3 * r3c3);
    const auto k = s2 / (r2Effective / s1 + s2);
    auto q = 1.0f / (3.0f - k);

    // Stay 50 Hz clear of Nyquist and keep K/q finite whatever the components say.
    const auto fmax = sampleRate * 0.5f - 50.0f;
    const auto f = (std::isnan (fc) || fmax < fc) ? fmax : fc;

    if (std::isnan (q) || ! (q > 0.01f))
        q = 0.01f;

    const auto t = padeTan ((f * twoPi / sampleRate) * 0.5f);
    const auto kk = 1.0f / t;
    const auto kk2 = kk * kk;
    const auto n = kk2 + kk / q + 1.0f;

    b0 = kk2 / n;
    b1 = -2.0f * b0;
    b2 = b0;
    a1 = 2.0f * (1.0f - kk2) / n;
    a2 = ((kk2 - kk / q) + 1.0f) / n;
}

//==============================================================================
void DriveAmp::updateCoefficients() noexcept
{
    const auto rf = withTolerance (feedbackResistance, feedbackResistanceDeviation, tolerance);
    const auto cs = withTolerance (shuntCapacitance, shuntCapacitanceDeviation, tolerance);
    const auto cf = withTolerance (feedbackCapacitance, feedbackCapacitanceDeviation, tolerance);
    const auto rd = driveResistance;

    // H(s) = (1 + g s + m s^2) / (1 + f s + m s^2)
    const auto m = ((rd * rf) * cs) * cf;
    const auto f = cf * rf + rd * cs;
    const auto g = cs * rf + f;

    // Bilinear transform with K = 2/T, every term scaled by T^2/4.
    const auto t = 1.0f / sampleRate;
    const auto t2 = t * t;

    const auto den0 = (4.0f * m + 2.0f * t * f) + t2;
    const auto den2 = (4.0f * m - 2.0f * t * f) + t2;
    const auto num0 = (4.0f * m + 2.0f * t * g) + t2;
    const auto num1 = 2.0f * t2 - 8.0f * m;
    const auto num2 = (4.0f * m - 2.0f * t * g) + t2;

    b0 = num0 / den0;
    b1 = num1 / den0;
    b2 = num2 / den0;
    a1 = num1 / den0;
    a2 = den2 / den0;
    a0 = den0;
}

//==============================================================================
void MixCircuit::updateCoefficients() noexcept
{
    const auto rs = withTolerance (seriesResistance, seriesResistanceDeviation, tolerance);
    const auto c = withTolerance (capacitance, capacitanceDeviation, tolerance);
    const auto rg = withTolerance (gainResistance, gainResistanceDeviation, tolerance);

    gain = std::pow (rg, smoothedValue.getCurrentValue());

    // H(s) = s C / (1 + s (Rs + Rg) C)
    const auto tau = (rs + rg) * c;
    const auto k = 2.0f * sampleRate;
    const auto den = k * tau + 1.0f;

    b0 = k * c / den;
    b1 = -k * c / den;
    a0 = 1.0f;
    a1 = (1.0f - k * tau) / den;
}

void LimiterDriver::prepare (float newSampleRate) noexcept
{
    samplePeriod = 1.0f / newSampleRate;
    bilinearScale = 2.0f / samplePeriod;
    z1 = 0.0f;

    // H(s) = gain / (1 + s R C)
    const auto tau = resistance * capacitance;
    const auto den = 1.0f + tau * bilinearScale;

    b0 = gain / den;
    b1 = gain / den;
    a0 = 1.0f;
    a1 = (1.0f - tau * bilinearScale) / den;
}

void OutputFilter::updateCoefficients() noexcept
{
    const auto rs = withTolerance (seriesResistance, seriesResistanceDeviation, tolerance);
    const auto c = withTolerance (capacitance, capacitanceDeviation, tolerance);
    const auto rl = withTolerance (loadResistance, loadResistanceDeviation, tolerance);

    // H(s) = s Rl C / (1 + s (Rs + Rl) C)
    const auto k = 2.0f * sampleRate;
    const auto tau = (rs + rl) * c;
    const auto den = 1.0f + k * tau;

    b0 = k * rl * c / den;
    b1 = -k * rl * c / den;
    a0 = 1.0f;
    a1 = (1.0f - k * tau) / den;
}

//==============================================================================
template <typename SampleType>
void Sorvane<SampleType>::prepare (float newSampleRate, int newBlockSize, int newNumChannels)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    numChannels = newNumChannels;

    if (newSampleRate > 0.0f)
    {
        drive = 60.0f;
        tone = 80.0f;
        input = 0.0f;
        mix = 50.0f;
        output = 0.0f;
    }

    const auto outerFactor = static_cast<int> (outerOversampler.getOversamplingFactor());
    const auto innerFactor = static_cast<int> (innerOversampler.getOversamplingFactor());
    const auto outerRate = sampleRate * static_cast<float> (outerFactor);
    const auto innerRate = outerRate * static_cast<float> (innerFactor);

    dryBuffer.setSize (2, blockSize);

    for (auto& stage : driveAmps)
        stage.setTarget (drive.load (std::memory_order_relaxed) / controlScale);

    for (auto& stage : driveAmps)
        stage.prepare (outerRate);

    for (auto& stage : filters)
        stage.setTarget (tone.load (std::memory_order_relaxed) / controlScale);

    for (auto& stage : filters)
        stage.prepare (outerRate);

    innerOversampler.initProcessing (static_cast<size_t> (blockSize * outerFactor));

    for (auto& stage : limiterDrivers)
        stage.prepare (innerRate);

    sideBuffer.setSize (2, blockSize * outerFactor * innerFactor);

    for (auto& stage : mixCircuits)
        stage.setTarget (mixCircuitTarget);

    for (auto& stage : mixCircuits)
        stage.prepare (sampleRate);

    for (auto& stage : summingAmps)
        stage.prepare (sampleRate);

    for (auto& stage : outputFilters)
        stage.prepare (sampleRate);

    outerOversampler.initProcessing (static_cast<size_t> (blockSize));
}

template <typename SampleType>
void Sorvane<SampleType>::process (juce::AudioBuffer<SampleType>& buffer) noexcept
{
    const auto numBufferChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    buffer.applyGain (inputGain);

    for (int channel = 0; channel < numBufferChannels; ++channel)
        dryBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

    buffer.applyGain (preOversamplingGain);

    // 4x: drive and tone.
    juce::dsp::AudioBlock<SampleType> hostBlock (buffer);
    auto outerBlock = outerOversampler.processSamplesUp (hostBlock);
    const auto outerSamples = static_cast<int> (outerBlock.getNumSamples());
    SampleType* outerChannels[] { outerBlock.getChannelPointer (0), outerBlock.getChannelPointer (1) };
    juce::AudioBuffer<SampleType> outerSignal (outerChannels, 2, outerSamples);

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* samples = outerSignal.getWritePointer (channel);

        auto& driveAmp = driveAmps[channel];
        driveAmp.setTarget (drive.load (std::memory_order_relaxed) / controlScale);
        driveAmp.setTolerance (0.0f);
        driveAmp.process (samples, outerSamples);

        auto& filter = filters[channel];
        filter.setTarget (tone.load (std::memory_order_relaxed) / controlScale);
        filter.setTolerance (0.0f);
        filter.process (samples, outerSamples);
    }

    outerSignal.applyGain (interStageGain);

    {
        juce::ScopedNoDenormals noDenormals;

        // 8x: the harmonic generator.
        juce::dsp::AudioBlock<SampleType> outerSignalBlock (outerSignal);
        auto innerBlock = innerOversampler.processSamplesUp (outerSignalBlock);
        const auto innerSamples = static_cast<int> (innerBlock.getNumSamples());

        for (int channel = 0; channel < 2; ++channel)
            generateHarmonics (innerBlock.getChannelPointer (static_cast<size_t> (channel)),
                               sideBuffer.getWritePointer (channel), innerSamples, channel);

        innerOversampler.processSamplesDown (outerSignalBlock);
    }

    outerOversampler.processSamplesDown (hostBlock);

    // Host rate: recombine with the dry copy.
    buffer.applyGain (postOversamplingGain);

    for (int channel = 0; channel < numBufferChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        auto& mixCircuit = mixCircuits[channel];
        mixCircuit.setTarget (mixCircuitTarget);
        mixCircuit.setTolerance (0.0f);
        mixCircuit.process (samples, numSamples);

        auto& summingAmp = summingAmps[channel];
        summingAmp.setTolerance (0.0f);
        const auto* dry = dryBuffer.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = summingAmp.sumSample (dry[i], samples[i]);

        auto& outputFilter = outputFilters[channel];
        outputFilter.setTolerance (0.0f);
        outputFilter.process (samples, numSamples);
    }

    buffer.applyGain (finalGain);
}

// The exponential detector (a diode's I/V law) is smoothed into an envelope
// that sets the gain of a tanh limiter fed with the same signal: the harmonics
// it generates grow with the signal's level.
template <typename SampleType>
void Sorvane<SampleType>::generateHarmonics (float* signal, float* side, int numSamples, int channel) noexcept
{
    const auto vt = detectors[channel].thermalVoltage;
    const auto scale = detectors[channel].scale;
    const auto limiterInput = limiterVoltage[channel];
    int i = 0;

    if (! useReferenceMaths)
    {
        const auto vtVec = _mm_set1_ps (vt);
        const auto scaleVec = _mm_set1_ps (scale);
        const auto inputScaleVec = _mm_set1_ps (detectorInputScale);
        const auto one = _mm_set1_ps (1.0f);

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto s = _mm_loadu_ps (signal + i);
            const auto e = Sleef_expf4_u10 (_mm_div_ps (_mm_mul_ps (s, inputScaleVec), vtVec));
            _mm_storeu_ps (side + i, _mm_mul_ps (_mm_sub_ps (e, one), scaleVec));
        }
    }

    for (; i < numSamples; ++i)
        side[i] = (std::exp ((signal[i] * detectorInputScale) / vt) - 1.0f) * scale;

    limiterDrivers[channel].process (side, numSamples);

    i = 0;

    if (! useReferenceMaths)
    {
        const auto limiterInputVec = _mm_set1_ps (limiterInput);
        const auto limiterGainVec = _mm_set1_ps (limiterGain);

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto x = _mm_div_ps (_mm_loadu_ps (signal + i), limiterInputVec);
            const auto envelope = _mm_mul_ps (_mm_loadu_ps (side + i), limiterGainVec);
            _mm_storeu_ps (signal + i, _mm_mul_ps (Sleef_tanhf4_u10 (x), envelope));
        }
    }

    for (; i < numSamples; ++i)
        signal[i] = std::tanh (signal[i] / limiterInput) * (side[i] * limiterGain);
}

template class Sorvane<float>;
