#include "Sorvane.h"

#include "HarmonicKernels.h"

#include <sleef.h>

using sorvane::withTolerance;

namespace
{
    constexpr float twoPi = 6.2831855f;

    // -12 dB, and 1/54 to bring the drive amp's rails down to +-1.
    const float interStageGain = std::pow (10.0f, -0.6f) * (1.0f / DriveAmp::railVoltage);

    // The harmonic generator's exp and tanh are evaluated in double precision
    // and rounded once to float: the correctly rounded single-precision result,
    // the same whether it is computed several at a time with SLEEF or one at a
    // time with the C library.
    inline float roundedExp (float x) noexcept     { return static_cast<float> (std::exp (static_cast<double> (x))); }
    inline float roundedTanh (float x) noexcept    { return static_cast<float> (std::tanh (static_cast<double> (x))); }

    // Beyond 9.01, 1 - tanh(x) = 2e^-2x is less than half an ulp below 1, so
    // tanh rounds to exactly +-1: no need to evaluate it.
    constexpr float tanhSaturation = 9.1f;

    //==========================================================================
    // Four floats at a time, two doubles per SLEEF call: any x86-64.
    struct Sse2Kernels
    {
        static constexpr int width = 4;

        static __m128 exp (__m128 x) noexcept
        {
            const auto low = Sleef_expd2_u10 (_mm_cvtps_pd (x));
            const auto high = Sleef_expd2_u10 (_mm_cvtps_pd (_mm_movehl_ps (x, x)));
            return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
        }

        // tanh(x) = sign(x) t / (t + 2), t = expm1(2|x|), for |x| below saturation.
        static __m128d tanh (__m128d x) noexcept
        {
            const auto signMask = _mm_set1_pd (-0.0);
            const auto magnitude = _mm_andnot_pd (signMask, x);
            const auto t = Sleef_expm1d2_u10 (_mm_add_pd (magnitude, magnitude));
            const auto y = _mm_div_pd (t, _mm_add_pd (t, _mm_set1_pd (2.0)));
            return _mm_or_pd (y, _mm_and_pd (signMask, x));
        }

        static __m128 tanh (__m128 x) noexcept
        {
            const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
            const auto saturated = _mm_cmpge_ps (magnitude, _mm_set1_ps (tanhSaturation));
            const auto unity = _mm_or_ps (_mm_set1_ps (1.0f), _mm_and_ps (_mm_set1_ps (-0.0f), x));

            if (_mm_movemask_ps (saturated) == 0xf)
                return unity;

            const auto low = tanh (_mm_cvtps_pd (x));
            const auto high = tanh (_mm_cvtps_pd (_mm_movehl_ps (x, x)));
            const auto y = _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
            return _mm_or_ps (_mm_and_ps (saturated, unity), _mm_andnot_ps (saturated, y));
        }

        static void detector (const float* signal, float* side, int n, float inputScale, float vt, float scale) noexcept
        {
            for (int i = 0; i < n; i += width)
            {
                const auto argument = _mm_div_ps (_mm_mul_ps (_mm_loadu_ps (signal + i), _mm_set1_ps (inputScale)), _mm_set1_ps (vt));
                _mm_storeu_ps (side + i, _mm_mul_ps (_mm_sub_ps (exp (argument), _mm_set1_ps (1.0f)), _mm_set1_ps (scale)));
            }
        }

        static void limiter (float* signal, const float* side, int n, float limiterInput, float gain) noexcept
        {
            for (int i = 0; i < n; i += width)
            {
                const auto x = _mm_div_ps (_mm_loadu_ps (signal + i), _mm_set1_ps (limiterInput));
                const auto envelope = _mm_mul_ps (_mm_loadu_ps (side + i), _mm_set1_ps (gain));
                _mm_storeu_ps (signal + i, _mm_mul_ps (tanh (x), envelope));
            }
        }
    };

    // The SSE2 loops have no pass of their own for the whole generator.
    const sorvane::HarmonicKernelSet sse2Kernels { Sse2Kernels::width, Sse2Kernels::detector, Sse2Kernels::limiter, nullptr };

    // The loops a path runs, or none for the plain scalar reference. The AVX2
    // and AVX-512 ones are compiled on their own with those instructions
    // enabled and only chosen here, at run time, so the build makes no
    // assumption about the CPU.
    const sorvane::HarmonicKernelSet* kernelsFor (sorvane::MathsPath path) noexcept
    {
        jassert (sorvane::isAvailable (path));

        switch (path)
        {
            case sorvane::MathsPath::avx512:    return &sorvane::avx512Kernels;
            case sorvane::MathsPath::avx2:      return &sorvane::avx2Kernels;
            case sorvane::MathsPath::sse2:      return &sse2Kernels;
            case sorvane::MathsPath::reference: break;
        }

        return nullptr;
    }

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
namespace sorvane
{
    bool cpuHasAvx2() noexcept
    {
        static const bool hasAvx2 = []
        {
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
        }();

        return hasAvx2;
    }

    bool cpuHasAvx512() noexcept
    {
        static const bool hasAvx512 = []
        {
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx512f") != 0 && __builtin_cpu_supports ("avx512dq") != 0
                && __builtin_cpu_supports ("fma") != 0;
        }();

        return hasAvx512;
    }

    bool isAvailable (MathsPath path) noexcept
    {
        return (path != MathsPath::avx2 || cpuHasAvx2()) && (path != MathsPath::avx512 || cpuHasAvx512());
    }

    MathsPath preferredMathsPath() noexcept
    {
        // The first processors with AVX-512 (Skylake-X, Cascade Lake) lower
        // their clock for 512-bit floating-point work, and with it everything
        // else running on that core; those from the generation that added
        // VBMI2 on (Ice Lake, Zen 4) barely do, so only they take it.
        static const bool avx512Pays = []
        {
            __builtin_cpu_init();
            return cpuHasAvx512() && __builtin_cpu_supports ("avx512vbmi2") != 0;
        }();

        return avx512Pays ? MathsPath::avx512 : cpuHasAvx2() ? MathsPath::avx2 : MathsPath::sse2;
    }

    void detectorBlock (MathsPath path, const float* signal, float* side, int numSamples,
                        float inputScale, float vt, float scale) noexcept
    {
        int i = 0;

        if (const auto* kernels = kernelsFor (path))
            kernels->detector (signal, side, i = numSamples - numSamples % kernels->width, inputScale, vt, scale);

        for (; i < numSamples; ++i)
            side[i] = (roundedExp ((signal[i] * inputScale) / vt) - 1.0f) * scale;
    }

    void limiterBlock (MathsPath path, float* signal, const float* side, int numSamples,
                       float limiterInput, float gain) noexcept
    {
        int i = 0;

        if (const auto* kernels = kernelsFor (path))
            kernels->limiter (signal, side, i = numSamples - numSamples % kernels->width, limiterInput, gain);

        for (; i < numSamples; ++i)
            signal[i] = roundedTanh (signal[i] / limiterInput) * (side[i] * gain);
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
    const auto* kernels = kernelsFor (mathsPath);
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
