#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// A second-order section that steps exactly as juce::dsp::IIR::Filter's
// processSample does (transposed direct form II over the b0 b1 b2 a1 a2 of a
// JUCE coefficient object, no denormal snapping), but keeps its two state
// values where a block loop can hold them in registers. Its state never needs
// the heap, whatever the coefficients.
class EmphasisFilter
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    void reset() noexcept    { state = {}; }

    float processSample (float x) noexcept
    {
        Section section (*this);
        const auto y = section (x);
        section.store (*this);
        return y;
    }

    // The step with coefficients and state copied into locals, for loops.
    struct Section
    {
        explicit Section (const EmphasisFilter& filter) noexcept
        {
            const auto* raw = filter.coefficients->getRawCoefficients();
            jassert (filter.coefficients->getFilterOrder() == 2);
            std::copy (raw, raw + 5, c.begin());
            s = filter.state;
        }

        float operator() (float x) noexcept
        {
            const auto y = (c[0] * x) + s[0];
            s[0] = (c[1] * x) - (c[3] * y) + s[1];
            s[1] = (c[2] * x) - (c[4] * y);
            return y;
        }

        void store (EmphasisFilter& filter) const noexcept    { filter.state = s; }

        std::array<float, 5> c;
        std::array<float, 2> s;
    };

    // Second order from the start (a pass-through), like the designs it takes.
    Coefficients::Ptr coefficients { new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f) };

private:
    std::array<float, 2> state {};
};
