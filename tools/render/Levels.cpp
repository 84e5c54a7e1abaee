/*
 * Gathers, over every add call, the largest absolute sample and the sum of squared samples across
 * all channels, and reports both in decibels, giving minus infinity while nothing above silence
 * has been seen.
 */
#include "Levels.h"

#include <cmath>
#include <limits>

namespace sorvane::render
{
    void Levels::add (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < numSamples; ++i)
            {
                peak = juce::jmax (peak, std::abs (samples[i]));
                sumOfSquares += (double) samples[i] * samples[i];
            }
        }

        // Counts every channel's samples, so a stereo block of 512 adds 1024 to the divisor of the
        // mean square.
        count += (juce::int64) numSamples * buffer.getNumChannels();
    }

    float Levels::peakDecibels() const noexcept
    {
        return peak > 0.0f ? 20.0f * std::log10 (peak) : -std::numeric_limits<float>::infinity();
    }

    float Levels::rmsDecibels() const noexcept
    {
        return count > 0 && sumOfSquares > 0.0 ? (float) (10.0 * std::log10 (sumOfSquares / (double) count))
                                               : -std::numeric_limits<float>::infinity();
    }
}
