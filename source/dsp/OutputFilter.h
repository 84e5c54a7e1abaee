/*
 * A coupling stage built as a OnePole; prepare stores the rate, recomputes the coefficients and
 * clears the state.
 */
#pragma once

#include "dsp/Biquad.h"
#include "dsp/Components.h"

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

    // Recomputes at once, so Sorvane's per-block call with 0 rebuilds the coefficients every
    // block.
    void setTolerance (float amount) noexcept                { tolerance = amount; updateCoefficients(); }
    void updateCoefficients() noexcept;

    // The nominal tau is 150150 * 4.7e-5, about 7.06 s, which puts the corner near 0.023 Hz.
    float seriesResistance = 150.0f;
    float capacitance = 4.7e-5f;
    float loadResistance = 150000.0f;
    float seriesResistanceDeviation = sorvane::drawDeviation (seriesResistance);
    float capacitanceDeviation = sorvane::drawDeviation (capacitance);
    float loadResistanceDeviation = sorvane::drawDeviation (loadResistance);
    float tolerance = 0.0f;
    float sampleRate = 44100.0f;
};
