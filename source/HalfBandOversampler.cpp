/*
 * Oversamples by 2, 4 or 8 through a cascade of half-band polyphase IIR stages built from JUCE's
 * allpass designs, each stage doubling the rate on the way up and halving it on the way down.
 * Going up, each input sample feeds a direct and a delayed allpass chain whose outputs become the
 * even and odd samples; going down, even samples pass the direct chain and odd ones the delayed
 * chain, and each output averages the direct result with the previous delayed one. Each stage
 * keeps its allpass states, its down-path delay and a buffer holding its upsampled signal, which
 * processSamplesDown reads back, so initProcessing must come first and each block's up call must
 * precede its down call. Stereo blocks whose designs have the expected section counts run in four
 * SSE lanes; other stereo blocks and mono blocks take scalar loops.
 */
#include "HalfBandOversampler.h"

#include <emmintrin.h>

namespace
{
    // The coefficients of one path, in the order juce::dsp::Oversampling keeps
    // them: the direct path, then the delayed path without its leading delay.
    HalfBandOversampler::Path designPath (float transitionWidth, float stopbandDb)
    {
        // Only coefficients[0] of each section is kept, as the allpass gain. The split is derived
        // from the count alone, taking the direct path as the larger half: 7 sections give 4
        // direct and 3 delayed, 6 give 3 and 3.
        const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
        HalfBandOversampler::Path path;

        for (int i = 0; i < structure.directPath.size(); ++i)
            path.coefficients.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);

        for (int i = 1; i < structure.delayedPath.size(); ++i)
            path.coefficients.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

        const auto numStages = static_cast<int> (path.coefficients.size());
        jassert (numStages <= HalfBandOversampler::maximumAllpassStages);
        path.directStages = numStages - numStages / 2;
        return path;
    }

    // A first-order allpass in transposed form, y = a x + s, then s = x - a y, with one state
    // value per section and channel.
    inline float allpass (float coefficient, float input, float& state) noexcept
    {
        const auto output = coefficient * input + state;
        state = input - coefficient * output;
        return output;
    }

    // Zeroes any state whose magnitude is at most 1e-8 so decaying states do not linger as
    // denormals into the next block. The comparisons are negated, so a NaN state is zeroed too. It
    // runs once per block, not per sample.
    inline void snapToZero (std::array<float, HalfBandOversampler::maximumAllpassStages>& states, int count) noexcept
    {
        for (int n = 0; n < count; ++n)
            if (! (states[(size_t) n] < -1.0e-8f || states[(size_t) n] > 1.0e-8f))
                states[(size_t) n] = 0.0f;
    }

    using AllpassStates = std::array<std::array<float, HalfBandOversampler::maximumAllpassStages>, 2>;

    // A stage's two allpass paths for one or two channels, with coefficients
    // and states copied into locals (the samples could alias anything behind
    // a pointer). Direct and Total are the section counts when known at
    // compile time (0 for "read them at run time"), which lets the compiler
    // keep every state in a register.
    template <int Direct, int Total, int Channels>
    struct LocalPaths
    {
        // With Total above zero the compile-time counts are used and the run-time arguments
        // ignored. The coefficients hold the direct sections first, so the delayed path runs
        // indices direct up to total.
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

        float run (int channel, float x, int from, int to) noexcept
        {
            for (int n = from; n < to; ++n)
                x = allpass (a[(size_t) n], x, s[(size_t) channel][(size_t) n]);

            return x;
        }

        const int direct, total;
        std::array<float, HalfBandOversampler::maximumAllpassStages> a {};
        // Only the first Channels channels are copied in and stored back, so a mono loop never
        // touches channel 1's states.
        std::array<std::array<float, HalfBandOversampler::maximumAllpassStages>, (size_t) Channels> s;
    };

    // Each input sample yields two outputs, direct at 2i and delayed at 2i+1, so each output
    // channel must hold 2 × numSamples.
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

    template <int Direct, int Total, int Channels>
    void downLoop (const float* coefficients, int directStages, int numStages, AllpassStates& state,
                   std::array<float, 2>& delays, const float* const* input, float* const* output, size_t numSamples) noexcept
    {
        LocalPaths<Direct, Total, Channels> paths (coefficients, directStages, numStages, state);
        // delay holds each channel's previous delayed-path output. Output i is (delay +
        // direct(even sample i)) × 0.5, and only then does delay take delayed(odd sample i), so
        // each odd sample reaches the output one sample later, including across blocks through
        // delays.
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

    //==========================================================================
    // Both channels at once with the direct and the delayed path side by side:
    // four independent allpass chains in the four lanes of one register,
    // [left direct, right direct, left delayed, right delayed]. Where the
    // delayed path has one section fewer, its lanes pass that section by.
    struct LanePath
    {
        // Sections is the longer path's count; for 4 + 3 that is 4, and section 3 gets gain 0 and
        // an all-zero mask in the two delayed lanes. An integer -1 makes an all-ones lane mask for
        // sections that exist.
        LanePath (const float* coefficients, int directStages, int numStages)
            : sections (std::max (directStages, numStages - directStages))
        {
            const auto delayedStages = numStages - directStages;

            for (int n = 0; n < sections; ++n)
            {
                const auto direct = n < directStages ? coefficients[n] : 0.0f;
                const auto delayed = n < delayedStages ? coefficients[directStages + n] : 0.0f;
                gains[(size_t) n] = _mm_setr_ps (direct, direct, delayed, delayed);

                const auto directUsed = n < directStages ? -1 : 0, delayedUsed = n < delayedStages ? -1 : 0;
                used[(size_t) n] = _mm_castsi128_ps (_mm_setr_epi32 (directUsed, directUsed, delayedUsed, delayedUsed));
            }
        }

        // The lanes' states, gathered from and scattered back to the per-channel arrays.
        void load (const AllpassStates& state, int directStages)
        {
            // Lanes 2 and 3 read the delayed path's states, which start at index directStages. A
            // masked section's lanes are never written back by store.
            for (int n = 0; n < sections; ++n)
                states[(size_t) n] = _mm_setr_ps (state[0][(size_t) n], state[1][(size_t) n],
                                                  state[0][(size_t) (directStages + n)], state[1][(size_t) (directStages + n)]);
        }

        // Only sections that exist in each path are scattered back, so the masked lanes' contents
        // are dropped.
        void store (AllpassStates& state, int directStages, int numStages) const
        {
            for (int n = 0; n < sections; ++n)
            {
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, states[(size_t) n]);

                if (n < directStages)
                {
                    state[0][(size_t) n] = lanes[0];
                    state[1][(size_t) n] = lanes[1];
                }

                if (directStages + n < numStages)
                {
                    state[0][(size_t) (directStages + n)] = lanes[2];
                    state[1][(size_t) (directStages + n)] = lanes[3];
                }
            }
        }

        // Full is how many sections both paths have; only the ones after it
        // need their unused lanes masked.
        template <int Sections, int Full>
        inline __m128 run (__m128 x) noexcept
        {
            // n < Full compares constants, so the full sections compile without blends. In masked
            // sections the blend keeps the old state and passes x through unchanged in lanes whose
            // mask is zero: with 4 + 3, section 3 leaves the delayed lanes as section 2 gave them.
            for (int n = 0; n < Sections; ++n)
            {
                const auto a = gains[(size_t) n];
                const auto output = _mm_add_ps (_mm_mul_ps (a, x), states[(size_t) n]);
                const auto newState = _mm_sub_ps (x, _mm_mul_ps (a, output));

                if (n < Full)
                {
                    states[(size_t) n] = newState;
                    x = output;
                }
                else
                {
                    const auto keep = used[(size_t) n];
                    states[(size_t) n] = _mm_or_ps (_mm_and_ps (keep, newState), _mm_andnot_ps (keep, states[(size_t) n]));
                    x = _mm_or_ps (_mm_and_ps (keep, output), _mm_andnot_ps (keep, x));
                }
            }

            return x;
        }

        int sections;
        __m128 gains[HalfBandOversampler::maximumAllpassStages], used[HalfBandOversampler::maximumAllpassStages],
               states[HalfBandOversampler::maximumAllpassStages];
    };

    template <int Sections, int Full>
    void upPair (const HalfBandOversampler::Path& path,
                 AllpassStates& state,
                 const float* const* input, float* const* output, size_t numSamples) noexcept
    {
        const auto total = (int) path.coefficients.size();
        LanePath lanes (path.coefficients.data(), path.directStages, total);
        lanes.load (state, path.directStages);

        const auto* left = input[0];
        const auto* right = input[1];
        auto* leftOut = output[0];
        auto* rightOut = output[1];

        for (size_t i = 0; i < numSamples; ++i)
        {
            // Builds [L, R, L, R], so both channels' samples enter the direct and delayed lanes
            // alike.
            const auto pair = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
            const auto y = lanes.run<Sections, Full> (_mm_movelh_ps (pair, pair));

            // [left even, right even, left odd, right odd] -> [left even, left odd, right even, right odd]
            const auto interleaved = _mm_shuffle_ps (y, y, _MM_SHUFFLE (3, 1, 2, 0));
            // The shuffled register holds the left even and odd samples in its low half and the
            // right ones in its high half, each written as one 64-bit store at position 2i.
            _mm_storel_pi (reinterpret_cast<__m64*> (leftOut + (i << 1)), interleaved);
            _mm_storeh_pi (reinterpret_cast<__m64*> (rightOut + (i << 1)), interleaved);
        }

        lanes.store (state, path.directStages, total);
    }

    template <int Sections, int Full>
    void downPair (const HalfBandOversampler::Path& path,
                   AllpassStates& state,
                   std::array<float, 2>& delays, const float* const* input, float* const* output, size_t numSamples) noexcept
    {
        const auto total = (int) path.coefficients.size();
        LanePath lanes (path.coefficients.data(), path.directStages, total);
        lanes.load (state, path.directStages);

        const auto* left = input[0];
        const auto* right = input[1];
        auto* leftOut = output[0];
        auto* rightOut = output[1];
        // Lanes 0 and 1 carry the two channels' delayed outputs from the previous block; the upper
        // lanes are never stored.
        auto delay = _mm_setr_ps (delays[0], delays[1], 0.0f, 0.0f);
        const auto half = _mm_set1_ps (0.5f);

        for (size_t i = 0; i < numSamples; ++i)
        {
            // [left even, left odd] and [right even, right odd] -> [left even, right even, left odd, right odd]
            const auto leftPair = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (left + (i << 1)));
            const auto rightPair = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (right + (i << 1)));
            // The loaded pairs are [Le, Lo, 0, 0] and [Re, Ro, 0, 0]; unpacking them gives [Le,
            // Re, Lo, Ro], the lane order LanePath expects.
            const auto y = lanes.run<Sections, Full> (_mm_unpacklo_ps (leftPair, rightPair));

            // Lanes 0 and 1 hold the finished left and right samples; lanes 2 and 3 are not
            // stored.
            const auto result = _mm_mul_ps (_mm_add_ps (delay, y), half);
            _mm_store_ss (leftOut + i, result);
            _mm_store_ss (rightOut + i, _mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
            // Moves y's delayed outputs, lanes 2 and 3, into the low lanes of delay for the next
            // sample's average.
            delay = _mm_movehl_ps (delay, y);
        }

        alignas (16) float lastDelays[4];
        _mm_store_ps (lastDelays, delay);
        delays = { lastDelays[0], lastDelays[1] };
        lanes.store (state, path.directStages, total);
    }

    // The designs the maximum-quality stages use, with their stage counts
    // fixed at compile time; anything else takes the run-time loop.
    template <int Channels, typename... Args>
    void runUp (const HalfBandOversampler::Path& path, Args&&... args) noexcept
    {
        const auto* c = path.coefficients.data();
        const auto total = (int) path.coefficients.size();

        // Fixed counts let LocalPaths keep every state in a register; other designs read their
        // counts at run time.
        if (path.directStages == 4 && total == 7)       upLoop<4, 7, Channels> (c, 4, 7, args...);
        else if (path.directStages == 3 && total == 5)  upLoop<3, 5, Channels> (c, 3, 5, args...);
        else                                            upLoop<0, 0, Channels> (c, path.directStages, total, args...);
    }

    template <int Channels, typename... Args>
    void runDown (const HalfBandOversampler::Path& path, Args&&... args) noexcept
    {
        const auto* c = path.coefficients.data();
        const auto total = (int) path.coefficients.size();

        if (path.directStages == 3 && total == 6)       downLoop<3, 6, Channels> (c, 3, 6, args...);
        else if (path.directStages == 2 && total == 4)  downLoop<2, 4, Channels> (c, 2, 4, args...);
        else                                            downLoop<0, 0, Channels> (c, path.directStages, total, args...);
    }
}

//==============================================================================
HalfBandOversampler::HalfBandOversampler (int factorExponent)
{
    // The exponent is the number of stages: 1, 2 or 3 for factors 2, 4 or 8.
    jassert (factorExponent >= 1 && factorExponent <= 3);

    // juce::dsp::Oversampling's maximum-quality settings: the first stage
    // narrower and deeper, each later one 10 dB less deep.
    for (int n = 0; n < factorExponent; ++n)
    {
        // Stage 0 gets transition widths 0.05 up and 0.06 down at -90 and -75 dB; stage 1 gets
        // 0.10 and 0.12 at -80 and -65 dB, and stage 2 the same widths at -70 and -55 dB.
        const auto twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);

        Stage stage;
        stage.up = designPath (twUp, -90.0f + 10.0f * (float) n);
        stage.down = designPath (twDown, -75.0f + 10.0f * (float) n);
        stages.push_back (std::move (stage));
    }
}

// Stage n's buffer holds the maximum block times 2^(n+1): for 512 and three stages, 1024, 2048 and
// 4096 samples. Buffers always have two channels, so mono blocks still find a second read pointer.
void HalfBandOversampler::initProcessing (size_t maximumNumberOfSamplesBeforeOversampling)
{
    auto numSamples = maximumNumberOfSamplesBeforeOversampling;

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
    // For mono the second input pointer is null; runUp<1> reads only channel 0.
    const float* in[] { input.getChannelPointer (0), input.getNumChannels() > 1 ? input.getChannelPointer (1) : nullptr };
    float* out[] { stage.buffer.getWritePointer (0), stage.buffer.getWritePointer (1) };

    const auto stereo = input.getNumChannels() > 1;
    // The stereo cases with these exact counts take the SSE lanes; any other stereo design or any
    // mono block takes the scalar loops.
    const auto direct = stage.up.directStages, delayed = (int) stage.up.coefficients.size() - direct;

    // The maximum-quality designs: 4 + 3 sections for the first stage, 3 + 2 after.
    if (stereo && direct == 4 && delayed == 3)
        upPair<4, 3> (stage.up, stage.upState, in, out, numSamples);
    else if (stereo && direct == 3 && delayed == 2)
        upPair<3, 2> (stage.up, stage.upState, in, out, numSamples);
    else if (stereo)
        runUp<2> (stage.up, stage.upState, in, out, numSamples);
    else
        runUp<1> (stage.up, stage.upState, in, out, numSamples);

    // Snapping after the block, not per sample, keeps the inner loops free of branches.
    for (auto& states : stage.upState)
        snapToZero (states, (int) stage.up.coefficients.size());
}

void HalfBandOversampler::processStageDown (Stage& stage, juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto numSamples = output.getNumSamples();
    const float* in[] { stage.buffer.getReadPointer (0), stage.buffer.getReadPointer (1) };
    float* out[] { output.getChannelPointer (0), output.getNumChannels() > 1 ? output.getChannelPointer (1) : nullptr };

    const auto stereo = output.getNumChannels() > 1;
    const auto direct = stage.down.directStages, delayed = (int) stage.down.coefficients.size() - direct;

    // 3 + 3 sections for the first stage, 2 + 2 after.
    if (stereo && direct == 3 && delayed == 3)
        downPair<3, 3> (stage.down, stage.downState, stage.downDelay, in, out, numSamples);
    else if (stereo && direct == 2 && delayed == 2)
        downPair<2, 2> (stage.down, stage.downState, stage.downDelay, in, out, numSamples);
    else if (stereo)
        runDown<2> (stage.down, stage.downState, stage.downDelay, in, out, numSamples);
    else
        runDown<1> (stage.down, stage.downState, stage.downDelay, in, out, numSamples);

    for (auto& states : stage.downState)
        snapToZero (states, (int) stage.down.coefficients.size());
}

// The input block must not exceed the size given to initProcessing. Each stage writes its own
// buffer and the next stage reads it; the returned block lies inside the last stage's buffer and
// is meant to be processed in place before processSamplesDown.
juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& inputBlock) noexcept
{
    jassert (isReady);
    auto numSamples = inputBlock.getNumSamples();
    juce::dsp::AudioBlock<const float> input = inputBlock;

    for (auto& stage : stages)
    {
        processStageUp (stage, input);
        numSamples *= 2;
        input = juce::dsp::AudioBlock<const float> (stage.buffer).getSubBlock (0, numSamples);
    }

    return juce::dsp::AudioBlock<float> (stages.back().buffer).getSubBlock (0, numSamples);
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& outputBlock) noexcept
{
    jassert (isReady);
    // Starts at the size of stage (size - 1)'s target: with three stages and 512 output samples it
    // is 2048. The loop walks down: stage 2 reads its 4096 samples and writes 2048 into stage 1's
    // buffer, stage 1 writes 1024 into stage 0's buffer, and stage 0 writes the 512 into
    // outputBlock.
    auto numSamples = outputBlock.getNumSamples() << (stages.size() - 1);

    for (auto n = stages.size() - 1; n > 0; --n)
    {
        auto below = juce::dsp::AudioBlock<float> (stages[n - 1].buffer).getSubBlock (0, numSamples);
        processStageDown (stages[n], below);
        numSamples /= 2;
    }

    // The first stage's down path writes straight into the caller's block, which must have the
    // length of the block given to processSamplesUp.
    processStageDown (stages.front(), outputBlock);
}
