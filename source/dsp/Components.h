#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
    // Every stage draws a fixed deviation for each component when it is built,
    // as a real unit leaves the factory with its own parts. A deviation only
    // takes effect in proportion to the stage's tolerance.
    inline float drawDeviation (float nominal) noexcept
    {
        const auto r = juce::Random::getSystemRandom().nextFloat();
        return (r - 0.5f) * nominal;
    }

    inline float withTolerance (float nominal, float deviation, float tolerance) noexcept
    {
        return nominal + deviation * tolerance;
    }
}
