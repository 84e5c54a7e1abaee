/*
 * Bilinear transform of the RC low-pass into OnePole coefficients, recomputed with the state
 * cleared on every prepare.
 */
#include "dsp/LimiterDriver.h"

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
