#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace sorvane::render
{
    // Peak and RMS over all channels of everything added.
    class Levels
    {
    public:
        void add (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

        float peakDecibels() const noexcept;
        float rmsDecibels() const noexcept;

    private:
        float peak = 0.0f;
        double sumOfSquares = 0.0;
        juce::int64 count = 0;
    };
}
