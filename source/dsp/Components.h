#pragma once

#include <juce_core/juce_core.h>

namespace sorvane
{
    // The generator the deviations come from: one per thread, because hosts
    // build instances on several threads at once and JUCE's getSystemRandom()
    // is a single unguarded object for the whole process. Each is seeded when
    // its thread first builds a stage, by JUCE's random seeding: the clock and
    // the high-resolution tick count, a process-wide seed that every new
    // generator stirs, and the generator's own address, which differs from
    // thread to thread.
    inline juce::Random& deviationGenerator() noexcept
    {
        thread_local juce::Random generator;
        return generator;
    }

    // Every stage draws a fixed deviation for each component when it is built,
    // as a real unit leaves the factory with its own parts. A deviation only
    // takes effect in proportion to the stage's tolerance.
    inline float drawDeviation (float nominal) noexcept
    {
        const auto r = deviationGenerator().nextFloat();
        return (r - 0.5f) * nominal;
    }

    inline float withTolerance (float nominal, float deviation, float tolerance) noexcept
    {
        return nominal + deviation * tolerance;
    }
}
