#include "dsp/Sorvane.h"

#include "dsp/simd/HarmonicKernels.h"

namespace
{
    // -12 dB, and 1/54 to bring the drive amp's rails down to +-1.
    const float interStageGain = std::pow (10.0f, -0.6f) * (1.0f / DriveAmp::railVoltage);
}

//==============================================================================
template <typename SampleType>
void Sorvane<SampleType>::prepare (float newSampleRate, int newBlockSize, int newNumChannels)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    numChannels = newNumChannels;

    const auto outerFactor = static_cast<int> (outerOversampler.getOversamplingFactor());
    const auto innerFactor = static_cast<int> (innerOversampler.getOversamplingFactor());
    const auto outerRate = sampleRate * static_cast<float> (outerFactor);
    const auto innerRate = outerRate * static_cast<float> (innerFactor);

    dryBuffer.setSize (2, blockSize);

    for (auto& stage : driveAmps)
        stage.setTarget (drive / controlScale);

    for (auto& stage : driveAmps)
        stage.prepare (outerRate);

    for (auto& stage : filters)
        stage.setTarget (tone / controlScale);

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

    // The two channels are independent, so each stage runs on both at once.
    auto* outerLeft = outerSignal.getWritePointer (0);
    auto* outerRight = outerSignal.getWritePointer (1);

    for (auto& driveAmp : driveAmps)
    {
        driveAmp.setTarget (drive / controlScale);
        driveAmp.setTolerance (0.0f);
    }

    Biquad::processPair (driveAmps[0], outerLeft, driveAmps[1], outerRight, outerSamples);

    for (auto& filter : filters)
    {
        filter.setTarget (tone / controlScale);
        filter.setTolerance (0.0f);
    }

    Biquad::processPair (filters[0], outerLeft, filters[1], outerRight, outerSamples);

    outerSignal.applyGain (interStageGain);

    {
        juce::ScopedNoDenormals noDenormals;

        // 8x: the harmonic generator.
        juce::dsp::AudioBlock<SampleType> outerSignalBlock (outerSignal);
        auto innerBlock = innerOversampler.processSamplesUp (outerSignalBlock);
        const auto innerSamples = static_cast<int> (innerBlock.getNumSamples());

        generateHarmonics (innerBlock.getChannelPointer (0), innerBlock.getChannelPointer (1), innerSamples);

        innerOversampler.processSamplesDown (outerSignalBlock);
    }

    outerOversampler.processSamplesDown (hostBlock);

    // Host rate: recombine with the dry copy.
    buffer.applyGain (postOversamplingGain);

    for (int channel = 0; channel < numBufferChannels; ++channel)
    {
        mixCircuits[channel].setTarget (mixCircuitTarget);
        mixCircuits[channel].setTolerance (0.0f);
        summingAmps[channel].setTolerance (0.0f);
        outputFilters[channel].setTolerance (0.0f);
    }

    if (numBufferChannels == 2)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        MixCircuit::processPair (mixCircuits[0], left, mixCircuits[1], right, numSamples);
        SummingAmp::processPair (summingAmps[0], dryBuffer.getReadPointer (0), left,
                                 summingAmps[1], dryBuffer.getReadPointer (1), right, numSamples);
        OnePole::processPair (outputFilters[0], left, outputFilters[1], right, numSamples);
    }
    else
    {
        for (int channel = 0; channel < numBufferChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);
            mixCircuits[channel].process (samples, numSamples);
            summingAmps[channel].process (dryBuffer.getReadPointer (channel), samples, numSamples);
            outputFilters[channel].process (samples, numSamples);
        }
    }

    buffer.applyGain (finalGain);
}

// The exponential detector (a diode's I/V law) is smoothed into an envelope
// that sets the gain of a tanh limiter fed with the same signal: the harmonics
// it generates grow with the signal's level.
template <typename SampleType>
void Sorvane<SampleType>::generateHarmonics (float* left, float* right, int numSamples) noexcept
{
    const auto* kernels = sorvane::kernelsFor (mathsPath);
    int done = 0;

    if (kernels != nullptr && kernels->harmonics != nullptr)
    {
        // All three steps together, in whole registers.
        done = numSamples - numSamples % kernels->width;
        sorvane::HarmonicChannel channels[2];

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto& driver = limiterDrivers[channel];
            channels[channel] = { detectorInputScale, detectors[channel].thermalVoltage, detectors[channel].scale,
                                  driver.b0, driver.b1, driver.a1, driver.z1,
                                  limiterVoltage[channel], limiterGain };
        }

        kernels->harmonics (left, right, sideBuffer.getWritePointer (0), sideBuffer.getWritePointer (1),
                            done, channels[0], channels[1]);

        for (int channel = 0; channel < 2; ++channel)
            limiterDrivers[channel].z1 = channels[channel].envelope;
    }

    // Otherwise, and for what is left over, one step after the other.
    const auto remaining = numSamples - done;

    if (remaining == 0)
        return;

    float* signals[] { left + done, right + done };
    float* sides[] { sideBuffer.getWritePointer (0, done), sideBuffer.getWritePointer (1, done) };

    for (int channel = 0; channel < 2; ++channel)
        sorvane::detectorBlock (mathsPath, signals[channel], sides[channel], remaining,
                                detectorInputScale, detectors[channel].thermalVoltage, detectors[channel].scale);

    OnePole::processPair (limiterDrivers[0], sides[0], limiterDrivers[1], sides[1], remaining);

    for (int channel = 0; channel < 2; ++channel)
        sorvane::limiterBlock (mathsPath, signals[channel], sides[channel], remaining,
                               limiterVoltage[channel], limiterGain);
}

template class Sorvane<float>;
