#pragma once

#include "dsp/Biquad.h"

// RC low-pass (about 3.1 Hz) that turns the limiter's detector signal into a
// slow envelope.
class LimiterDriver final : public OnePole
{
public:
    void prepare (float newSampleRate) noexcept;

    float resistance = 510000.0f;
    float gain = 1.0f;
    float capacitance = 1e-7f;
    float samplePeriod = 1.0f / 44100.0f;
    float bilinearScale = 88200.0f;
};
