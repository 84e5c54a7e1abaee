#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/simd/VectorLoops.h"

#include <array>
#include <vector>

// Oversampling of one or two channels by 2, 4 or 8 with JUCE's
// maximum-quality half-band polyphase IIR design: the same filters, the same
// arithmetic in the same order and the same denormal snapping as
// juce::dsp::Oversampling built with (2, factor, filterHalfBandPolyphaseIIR,
// true, false) on an Intel processor, so its output is identical sample for
// sample. (JUCE leaves the snapping out on other processors; this keeps it on
// all of them, so that the sound is the same everywhere.) It differs in speed
// only: both channels run in one loop with the allpass states held in
// registers, so the filters' recurrences overlap instead of waiting on each
// other and on memory, and a single channel costs only its own filters.
class HalfBandOversampler
{
public:
    explicit HalfBandOversampler (int factorExponent);

    void initProcessing (size_t maximumNumberOfSamplesBeforeOversampling);
    void reset() noexcept;

    size_t getOversamplingFactor() const noexcept    { return static_cast<size_t> (1) << stages.size(); }

    // One or two channels, up and back down again with as many; the other
    // channel's filters keep their state meanwhile.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept;

    static constexpr int maximumAllpassStages = sorvane::simd::maximumAllpassStages;

    // One 2x stage: cascaded first-order allpass sections in a direct and a
    // delayed path, for the way up and for the way down.
    struct Path
    {
        std::vector<float> coefficients;
        int directStages = 0;
    };

    struct Stage
    {
        Path up, down;
        juce::AudioBuffer<float> buffer;
        sorvane::simd::AllpassStates upState {}, downState {};
        std::array<float, 2> downDelay {};
    };

private:
    static void processStageUp (Stage&, const juce::dsp::AudioBlock<const float>& input) noexcept;
    static void processStageDown (Stage&, juce::dsp::AudioBlock<float>& output) noexcept;

    std::vector<Stage> stages;
    bool isReady = false;
};
