/*
 * Builds each 2x stage's up and down allpass paths from JUCE's half-band polyphase design, then
 * runs them. processSamplesUp goes from the first stage to the last, each stage reading the block
 * the previous one wrote into its buffer. processSamplesDown goes back from the last stage, each
 * writing into the buffer of the stage below and the first writing into the caller's block. It
 * reads what the up pass left in the stage buffers, so the caller processes the returned block in
 * place in between. Per-channel allpass states and a down-path delay persist across blocks, and
 * initProcessing must run first.
 */
#include "dsp/HalfBandOversampler.h"

namespace
{
    // The coefficients of one path, in the order juce::dsp::Oversampling keeps
    // them: the direct path, then the delayed path without its leading delay.
    HalfBandOversampler::Path designPath (float transitionWidth, float stopbandDb)
    {
        // Only the first coefficient of each designed section is kept, and the section is run as a
        // first-order allpass with that one coefficient.
        const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
        HalfBandOversampler::Path path;

        for (int i = 0; i < structure.directPath.size(); ++i)
            path.coefficients.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);

        // The loop starts at 1 because the delayed path's first element is its leading delay. The
        // interleaving of the two paths supplies that delay instead.
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            path.coefficients.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

        const auto numStages = static_cast<int> (path.coefficients.size());
        jassert (numStages <= HalfBandOversampler::maximumAllpassStages);
        // The direct path takes the larger half: 7 sections give 4 direct and 3 delayed, 6 give 3
        // and 3, 5 give 3 and 2, and 4 give 2 and 2. These are the counts the fixed-size branches
        // below test for.
        path.directStages = numStages - numStages / 2;
        return path;
    }

    // First-order allpass (a + z^-1) / (1 + a z^-1): y = a x + s, then the new state is computed
    // from the new output.
    inline float allpass (float coefficient, float input, float& state) noexcept
    {
        const auto output = coefficient * input + state;
        state = input - coefficient * output;
        return output;
    }

    // Zeroes every state whose magnitude is not above 1e-8. A NaN state fails both comparisons, so
    // it is zeroed too. Only the first count entries are touched.
    inline void snapToZero (std::array<float, sorvane::simd::maximumAllpassStages>& states, int count) noexcept
    {
        for (int n = 0; n < count; ++n)
            if (! (states[(size_t) n] < -1.0e-8f || states[(size_t) n] > 1.0e-8f))
                states[(size_t) n] = 0.0f;
    }

    using sorvane::simd::AllpassStates;

    // A stage's two allpass paths for one or two channels, with coefficients
    // and states copied into locals (the samples could alias anything behind
    // a pointer). Direct and Total are the section counts when known at
    // compile time (0 for "read them at run time"), which lets the compiler
    // keep every state in a register.
    template <int Direct, int Total, int Channels>
    struct LocalPaths
    {
        // With a nonzero Total, the compile-time counts are used and the run-time ones ignored.
        // total must not exceed maximumAllpassStages, the size of a. Only the first Channels
        // channels' states are copied, so a mono run leaves the second channel's states as they
        // were.
        LocalPaths (const float* coefficients, int directStages, int numStages, const AllpassStates& state)
            : direct (Total > 0 ? Direct : directStages), total (Total > 0 ? Total : numStages)
        {
            std::copy (coefficients, coefficients + total, a.begin());

            for (int c = 0; c < Channels; ++c)
                s[(size_t) c] = state[(size_t) c];
        }

        float directPath (int channel, float x) noexcept     { return run (channel, x, 0, direct); }
        float delayedPath (int channel, float x) noexcept    { return run (channel, x, direct, total); }

        void store (AllpassStates& state) const noexcept
        {
            for (int c = 0; c < Channels; ++c)
                state[(size_t) c] = s[(size_t) c];
        }

        // Cascades sections from through to - 1, each with its own coefficient and this channel's
        // state for that section.
        float run (int channel, float x, int from, int to) noexcept
        {
            for (int n = from; n < to; ++n)
                x = allpass (a[(size_t) n], x, s[(size_t) channel][(size_t) n]);

            return x;
        }

        const int direct, total;
        std::array<float, sorvane::simd::maximumAllpassStages> a {};
        std::array<std::array<float, sorvane::simd::maximumAllpassStages>, (size_t) Channels> s;
    };

    // Each input sample yields two outputs: the direct path's at index 2i and the delayed path's
    // at 2i + 1. Every output channel therefore needs 2 * numSamples samples.
    template <int Direct, int Total, int Channels>
    void upLoop (const float* coefficients, int directStages, int numStages, AllpassStates& state,
                 const float* const* input, float* const* output, size_t numSamples) noexcept
    {
        LocalPaths<Direct, Total, Channels> paths (coefficients, directStages, numStages, state);

        for (size_t i = 0; i < numSamples; ++i)
        {
            for (int c = 0; c < Channels; ++c)
            {
                output[c][i << 1] = paths.directPath (c, input[c][i]);
                output[c][(i << 1) + 1] = paths.delayedPath (c, input[c][i]);
            }
        }

        paths.store (state);
    }

    // Each output sample takes two inputs: the even one through the direct path and the odd one
    // through the delayed path. The delayed result is held and added at the next output sample, so
    // output[i] = (delayed(in[2i - 1]) + direct(in[2i])) / 2. This gives that path its one-sample
    // delay, and delays carries the held values into the next block.
    template <int Direct, int Total, int Channels>
    void downLoop (const float* coefficients, int directStages, int numStages, AllpassStates& state,
                   std::array<float, 2>& delays, const float* const* input, float* const* output, size_t numSamples) noexcept
    {
        LocalPaths<Direct, Total, Channels> paths (coefficients, directStages, numStages, state);
        auto delay = delays;

        for (size_t i = 0; i < numSamples; ++i)
        {
            for (int c = 0; c < Channels; ++c)
            {
                const auto directOut = paths.directPath (c, input[c][i << 1]);
                output[c][i] = (delay[(size_t) c] + directOut) * 0.5f;
                delay[(size_t) c] = paths.delayedPath (c, input[c][(i << 1) + 1]);
            }
        }

        paths.store (state);

        for (int c = 0; c < Channels; ++c)
            delays[(size_t) c] = delay[(size_t) c];
    }

    // The designs the maximum-quality stages use, with their stage counts
    // fixed at compile time; anything else takes the run-time loop.
    template <int Channels, typename... Args>
    void runUp (const HalfBandOversampler::Path& path, Args&&... args) noexcept
    {
        const auto* c = path.coefficients.data();
        const auto total = (int) path.coefficients.size();

        if (path.directStages == 4 && total == 7)       upLoop<4, 7, Channels> (c, 4, 7, args...);
        else if (path.directStages == 3 && total == 5)  upLoop<3, 5, Channels> (c, 3, 5, args...);
        else                                            upLoop<0, 0, Channels> (c, path.directStages, total, args...);
    }

    template <int Channels, typename... Args>
    void runDown (const HalfBandOversampler::Path& path, Args&&... args) noexcept
    {
        const auto* c = path.coefficients.data();
        const auto total = (int) path.coefficients.size();

        // Fixed counts for the way down are 3 + 3 and 2 + 2, with the same run-time fallback.
        if (path.directStages == 3 && total == 6)       downLoop<3, 6, Channels> (c, 3, 6, args...);
        else if (path.directStages == 2 && total == 4)  downLoop<2, 4, Channels> (c, 2, 4, args...);
        else                                            downLoop<0, 0, Channels> (c, path.directStages, total, args...);
    }
}

//==============================================================================
HalfBandOversampler::HalfBandOversampler (int factorExponent)
{
    // 1, 2 or 3 stages give a factor of 2, 4 or 8.
    jassert (factorExponent >= 1 && factorExponent <= 3);

    // juce::dsp::Oversampling's maximum-quality settings: the first stage
    // narrower and deeper, each later one 10 dB less deep.
    for (int n = 0; n < factorExponent; ++n)
    {
        // Stage 0 uses width 0.05 and -90 dB up, 0.06 and -75 dB down. Stage 1 uses 0.10 and -80
        // dB up, 0.12 and -65 dB down. Stage 2 uses -70 dB up and -55 dB down.
        const auto twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);

        Stage stage;
        stage.up = designPath (twUp, -90.0f + 10.0f * (float) n);
        stage.down = designPath (twDown, -75.0f + 10.0f * (float) n);
        stages.push_back (std::move (stage));
    }
}

void HalfBandOversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    auto numSamples = maximumNumberOfSamplesBeforeOversampling;

    // Each stage's two-channel buffer holds twice the previous length. For example, 256 input
    // samples give 512, 1024 and 2048 across three stages.
    for (auto& stage : stages)
    {
        numSamples *= 2;
        stage.buffer.setSize (2, static_cast<int> (numSamples), false, false, true);
    }

    isReady = true;
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.buffer.clear();
        stage.upState = {};
        stage.downState = {};
        stage.downDelay = {};
    }
}

void HalfBandOversampler::processStageUp (Stage& stage, const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const auto numSamples = input.getNumSamples();
    // With one channel, the second input pointer is null and only channel 0 is run. Both output
    // pointers are still taken, since the buffer always has two channels.
    const float* in[] { input.getChannelPointer (0), input.getNumChannels() > 1 ? input.getChannelPointer (1) : nullptr };
    float* out[] { stage.buffer.getWritePointer (0), stage.buffer.getWritePointer (1) };

    const auto stereo = input.getNumChannels() > 1;
    const auto direct = stage.up.directStages, delayed = (int) stage.up.coefficients.size() - direct;

    const auto* coefficients = stage.up.coefficients.data();
    // These three values are read only by the lanes branch, which exists only when
    // SORVANE_ALLPASS_LANES is set.
    juce::ignoreUnused (direct, delayed, coefficients);

   #if SORVANE_ALLPASS_LANES
    // The maximum-quality designs: 4 + 3 sections for the first stage, 3 + 2 after.
    if (stereo && direct == 4 && delayed == 3)
        sorvane::simd::allpassLanesUp<sorvane::simd::NativeLanes, 4, 3> (coefficients, direct, direct + delayed, stage.upState, in, out, numSamples);
    else if (stereo && direct == 3 && delayed == 2)
        sorvane::simd::allpassLanesUp<sorvane::simd::NativeLanes, 3, 2> (coefficients, direct, direct + delayed, stage.upState, in, out, numSamples);
    else
   #endif
    if (stereo)
        runUp<2> (stage.up, stage.upState, in, out, numSamples);
    else
        runUp<1> (stage.up, stage.upState, in, out, numSamples);

    // Every channel's states are snapped, whether or not that channel was processed in this block.
    for (auto& states : stage.upState)
        snapToZero (states, (int) stage.up.coefficients.size());
}

void HalfBandOversampler::processStageDown (Stage& stage, juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto numSamples = output.getNumSamples();
    // The input is this stage's buffer as the up pass left it, twice the output's length.
    const float* in[] { stage.buffer.getReadPointer (0), stage.buffer.getReadPointer (1) };
    float* out[] { output.getChannelPointer (0), output.getNumChannels() > 1 ? output.getChannelPointer (1) : nullptr };

    const auto stereo = output.getNumChannels() > 1;
    const auto direct = stage.down.directStages, delayed = (int) stage.down.coefficients.size() - direct;

    const auto* coefficients = stage.down.coefficients.data();
    juce::ignoreUnused (direct, delayed, coefficients);

   #if SORVANE_ALLPASS_LANES
    // 3 + 3 sections for the first stage, 2 + 2 after.
    if (stereo && direct == 3 && delayed == 3)
        sorvane::simd::allpassLanesDown<sorvane::simd::NativeLanes, 3, 3> (coefficients, direct, direct + delayed, stage.downState, stage.downDelay, in, out, numSamples);
    else if (stereo && direct == 2 && delayed == 2)
        sorvane::simd::allpassLanesDown<sorvane::simd::NativeLanes, 2, 2> (coefficients, direct, direct + delayed, stage.downState, stage.downDelay, in, out, numSamples);
    else
   #endif
    if (stereo)
        runDown<2> (stage.down, stage.downState, stage.downDelay, in, out, numSamples);
    else
        runDown<1> (stage.down, stage.downState, stage.downDelay, in, out, numSamples);

    for (auto& states : stage.downState)
        snapToZero (states, (int) stage.down.coefficients.size());
}

juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    jassert (isReady);
    const auto numChannels = inputBlock.getNumChannels();
    auto numSamples = inputBlock.getNumSamples();
    juce::dsp::AudioBlock<const float> input = inputBlock;

    for (auto& stage : stages)
    {
        processStageUp (stage, input);
        numSamples *= 2;
        // The next stage reads this stage's buffer, narrowed to the channels and the doubled
        // length. For example, 64 input samples through two stages become 128, then 256.
        input = juce::dsp::AudioBlock<const float> (stage.buffer).getSubsetChannelBlock (0, numChannels).getSubBlock (0, numSamples);
    }

    // Returns a view of the last stage's buffer, which the caller processes in place before
    // calling processSamplesDown.
    return juce::dsp::AudioBlock<float> (stages.back().buffer).getSubsetChannelBlock (0, numChannels).getSubBlock (0, numSamples);
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    jassert (isReady);
    const auto numChannels = outputBlock.getNumChannels();
    // This is the length the stage below the last must receive. With two stages and 64 output
    // samples it is 128: stage 1 reads 256, writes 128 into stage 0's buffer, and stage 0 writes
    // 64 into outputBlock. With one stage the loop is skipped.
    auto numSamples = outputBlock.getNumSamples() << (stages.size() - 1);

    for (auto n = stages.size() - 1; n > 0; --n)
    {
        auto below = juce::dsp::AudioBlock<float> (stages[n - 1].buffer).getSubsetChannelBlock (0, numChannels).getSubBlock (0, numSamples);
        processStageDown (stages[n], below);
        numSamples /= 2;
    }

    processStageDown (stages.front(), outputBlock);
}
