#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/FilterStep.h"

// A second-order section that steps exactly as juce::dsp::IIR::Filter's
// processSample does (its grouping of the state update, over the b0 b1 b2 a1
// a2 of a JUCE coefficient object, no denormal snapping), but keeps its state
// where a block loop can hold it in registers. Its state never needs the
// heap, whatever the coefficients.
class EmphasisFilter
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    void reset() noexcept    { s1 = s2 = 0.0f; }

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
            const auto* c = filter.coefficients->getRawCoefficients();
            jassert (filter.coefficients->getFilterOrder() == 2);
            section = { c[0], c[1], c[2], c[3], c[4], filter.s1, filter.s2 };
        }

        float operator() (float x) noexcept                   { return section.stepAsJuce (x); }
        void store (EmphasisFilter& filter) const noexcept    { filter.s1 = section.s1; filter.s2 = section.s2; }

        sorvane::SecondOrderSection<> section;
    };

    // Second order from the start (a pass-through), like the designs it takes.
    Coefficients::Ptr coefficients { new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f) };

private:
    float s1 = 0.0f, s2 = 0.0f;
};
