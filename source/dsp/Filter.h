/*
 * A tone stage that uses Biquad's shared ramped processing. The ramp's value goes through
 * applyControl to become the pot resistance. updateCoefficients then turns the toleranced parts
 * and that resistance into high-pass coefficients.
 */
#pragma once

#include "dsp/Biquad.h"
#include "dsp/Components.h"
#include "dsp/ControlRamp.h"

// Tone control: a second-order high-pass whose corner follows a 500:1
// logarithmic potentiometer in series with R1, damped by the R2/C2 and R3/C3
// network so that Q stays close to 1/3 across the range.
class Filter final : public Biquad
{
public:
    Filter() { smoothedValue.reset (rampSteps); }

    void process (float* samples, int numSamples) override   { processRamped (*this, samples, numSamples); }
    float processSample (float x) override                   { return secondOrderStep (x); }
    // DriveAmp's shapeOutput and shapeBlock clip the signal. These two pass the filter's output
    // through unchanged.
    static float shapeOutput (float y) noexcept              { return y; }
    static void shapeBlock (float*, int) noexcept            {}

    void prepare (float newSampleRate) noexcept              { prepareRamped (*this, newSampleRate); }
    void setTarget (float value) noexcept                    { smoothedValue.setTargetValue (value); }
    // Coefficients are recomputed at once, so a new tolerance takes effect before the next sample.
    void setTolerance (float amount) noexcept                { tolerance = amount; updateCoefficients(); }

    // The pot resistance is 100 * 500^v: v = 0 gives 100 ohms, v = 0.5 about 2236 ohms, and v = 1
    // gives 50 kOhm.
    void applyControl (float v) noexcept                     { toneResistance = std::pow (500.0f, v) * 100.0f; }
    void updateCoefficients() noexcept;

    static constexpr int rampSteps = 50;

    float r1 = 10000.0f, r2 = 2400.0f, r3 = 1000.0f;
    float c1 = 4.7e-9f, c2 = 5.6e-11f, c3 = 4.7e-6f;
    float toneResistance = 0.0f;
    float r1Deviation = sorvane::drawDeviation (r1);
    float r2Deviation = sorvane::drawDeviation (r2);
    float r3Deviation = sorvane::drawDeviation (r3);
    float c1Deviation = sorvane::drawDeviation (c1);
    float c2Deviation = sorvane::drawDeviation (c2);
    float c3Deviation = sorvane::drawDeviation (c3);
    ControlRamp smoothedValue;
    float tolerance = 0.0f;
    float sampleRate = 44100.0f;
};
