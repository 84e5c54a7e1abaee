/*
 * Runs the whole chain on a host buffer. Input gain and a dry copy come first, then the drive amps
 * and tone filters at the outer oversampler's rate and the harmonic generator at the inner rate.
 * Both oversamplers then come back down. At the host rate follow the mix circuit, the summing
 * amplifier with the dry copy, the output filter and the final gain. prepare gives each stage the
 * rate it runs at and sizes the buffers for blockSize host samples. The templates are instantiated
 * for float only.
 */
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

    // For example, at 48 kHz with a 4x outer and a 2x inner oversampler, drive and tone run at 192
    // kHz and the limiter drivers at 384 kHz.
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

    // The inner oversampler is fed outer-rate blocks of blockSize * outerFactor samples.
    // sideBuffer below holds one inner-rate block per channel.
    innerOversampler.initProcessing (static_cast<size_t> (blockSize * outerFactor));

    for (auto& stage : limiterDrivers)
        stage.prepare (innerRate);

    sideBuffer.setSize (2, blockSize * outerFactor * innerFactor);

    // The target is set first because MixCircuit::prepare jumps the ramp to its target, so the
    // stage starts at mixCircuitTarget with no ramp.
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

    // The dry copy holds the signal after inputGain but before preOversamplingGain.
    for (int channel = 0; channel < numBufferChannels; ++channel)
        dryBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

    buffer.applyGain (preOversamplingGain);

    // 4x: drive and tone, on as many channels as the host sent: a mono track
    // costs one channel's worth.
    juce::dsp::AudioBlock<SampleType> hostBlock (buffer);
    auto outerBlock = outerOversampler.processSamplesUp (hostBlock);
    const auto outerSamples = static_cast<int> (outerBlock.getNumSamples());
    // Only exactly two host channels count as stereo. Otherwise the drive, tone and harmonic
    // stages run on channel 0 alone.
    const auto stereo = numBufferChannels == 2;
    const auto numOversampledChannels = stereo ? 2 : 1;
    SampleType* outerChannels[] { outerBlock.getChannelPointer (0), stereo ? outerBlock.getChannelPointer (1) : nullptr };
    // outerSignal refers to the oversampler's buffer without copying, so gains applied to it
    // change the samples the later stages read.
    juce::AudioBuffer<SampleType> outerSignal (outerChannels, numOversampledChannels, outerSamples);

    // The two channels are independent, so each stage runs on both at once.
    const auto runOnEachChannel = [&] (auto& stages)
    {
        if (stereo)
            Biquad::processPair (stages[0], outerChannels[0], stages[1], outerChannels[1], outerSamples);
        else
            stages[0].process (outerChannels[0], outerSamples);
    };

    for (int channel = 0; channel < numOversampledChannels; ++channel)
    {
        // Targets are refreshed every block from drive and tone, and setTolerance (0) also
        // recomputes the coefficients each block.
        driveAmps[channel].setTarget (drive / controlScale);
        driveAmps[channel].setTolerance (0.0f);
    }

    runOnEachChannel (driveAmps);

    for (int channel = 0; channel < numOversampledChannels; ++channel)
    {
        filters[channel].setTarget (tone / controlScale);
        filters[channel].setTolerance (0.0f);
    }

    runOnEachChannel (filters);

    // interStageGain is 10^-0.6 / 54, about 0.251 / 54 = 0.00465. A signal at the +-54 rails
    // leaves this point at about +-0.25.
    outerSignal.applyGain (interStageGain);

    {
        // Denormals are flushed only for the inner oversampler and the harmonic generator, until
        // the end of this scope.
        juce::ScopedNoDenormals noDenormals;

        // 8x: the harmonic generator.
        juce::dsp::AudioBlock<SampleType> outerSignalBlock (outerSignal);
        auto innerBlock = innerOversampler.processSamplesUp (outerSignalBlock);
        float* innerChannels[] { innerBlock.getChannelPointer (0), stereo ? innerBlock.getChannelPointer (1) : nullptr };

        generateHarmonics (innerChannels, numOversampledChannels, static_cast<int> (innerBlock.getNumSamples()));

        // Goes back down into outerSignalBlock, which views the outer oversampler's own buffer, so
        // the outer down pass below reads the harmonics.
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

    // Two channels take the paired loops. Any other count runs each channel's three stages one
    // after another.
    if (numBufferChannels == 2)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);

        MixCircuit::processPair (mixCircuits[0], left, mixCircuits[1], right, numSamples);
        // The summing amp reads the dry copy and writes its result over the wet samples.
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
void Sorvane<SampleType>::generateHarmonics (float* const* signals, int numSignals, int numSamples) noexcept
{
    // kernels may be null or lack a harmonics routine for this mathsPath, in which case every
    // sample takes the scalar path below.
    const auto* kernels = sorvane::kernelsFor (mathsPath);
    float* sides[] { sideBuffer.getWritePointer (0), sideBuffer.getWritePointer (1) };
    int done = 0;

    if (kernels != nullptr && kernels->harmonics != nullptr)
    {
        // All three steps together, in whole registers.
        done = numSamples - numSamples % kernels->width;
        // The kernel handles the largest multiple of its width: 515 samples with width 8 give done
        // = 512 and a scalar tail of 3. Each channel's limiter-driver coefficients and envelope
        // state are copied in.
        sorvane::HarmonicChannel channels[2];

        for (int channel = 0; channel < numSignals; ++channel)
        {
            const auto& driver = limiterDrivers[channel];
            channels[channel] = { detectorInputScale, detectors[channel].thermalVoltage, detectors[channel].scale,
                                  driver.b0, driver.b1, driver.a1, driver.z1,
                                  limiterVoltage[channel], limiterGain };
        }

        kernels->harmonics (signals, sides, numSignals, done, channels);

        // The envelope is written back so the scalar tail and the next block continue from it.
        for (int channel = 0; channel < numSignals; ++channel)
            limiterDrivers[channel].z1 = channels[channel].envelope;
    }

    // Otherwise, and for what is left over, one step after the other.
    const auto remaining = numSamples - done;

    if (remaining == 0)
        return;

    // The scalar path runs in three passes. The detector writes into sides from the signal. The
    // limiter drivers then smooth sides in place into envelopes. Finally limiterBlock works on
    // each signal with its envelope.
    for (int channel = 0; channel < numSignals; ++channel)
        sorvane::detectorBlock (mathsPath, signals[channel] + done, sides[channel] + done, remaining,
                                detectorInputScale, detectors[channel].thermalVoltage, detectors[channel].scale);

    if (numSignals == 2)
        OnePole::processPair (limiterDrivers[0], sides[0] + done, limiterDrivers[1], sides[1] + done, remaining);
    else
        limiterDrivers[0].process (sides[0] + done, remaining);

    for (int channel = 0; channel < numSignals; ++channel)
        sorvane::limiterBlock (mathsPath, signals[channel] + done, sides[channel] + done, remaining,
                               limiterVoltage[channel], limiterGain);
}

// Only float is instantiated; other sample types have no definitions to link against.
template class Sorvane<float>;
