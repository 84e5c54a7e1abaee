#pragma once

// Output held to other output bit for bit: a sample that moves by one bit,
// or a zero that changes sign, is a difference.

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <vector>

namespace sorvane::test
{
    // Bit for bit, or where the first sample differs.
    inline ::testing::AssertionResult sameSamples (const float* a, size_t aLength, const float* b, size_t bLength)
    {
        if (aLength != bLength)
            return ::testing::AssertionFailure() << "lengths differ: " << aLength << " and " << bLength;

        if (aLength == 0 || std::memcmp (a, b, sizeof (float) * aLength) == 0)
            return ::testing::AssertionSuccess();

        size_t i = 0;

        while (std::memcmp (a + i, b + i, sizeof (float)) == 0)
            ++i;

        return ::testing::AssertionFailure() << "first difference at sample " << i << " of " << aLength << ": "
                                             << std::setprecision (9) << a[i] << " against " << b[i];
    }

    inline ::testing::AssertionResult sameSamples (const std::vector<float>& a, const std::vector<float>& b)
    {
        return sameSamples (a.data(), a.size(), b.data(), b.size());
    }

    // Every channel of two buffers, or only the one given.
    inline ::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel = -1)
    {
        const auto first = channel >= 0 ? channel : 0;
        const auto end = channel >= 0 ? channel + 1 : a.getNumChannels();

        if (end > a.getNumChannels() || end > b.getNumChannels() || (channel < 0 && a.getNumChannels() != b.getNumChannels()))
            return ::testing::AssertionFailure() << "channel counts differ: " << a.getNumChannels() << " and " << b.getNumChannels();

        for (int c = first; c < end; ++c)
            if (auto same = sameSamples (a.getReadPointer (c), (size_t) a.getNumSamples(), b.getReadPointer (c), (size_t) b.getNumSamples()); ! same)
                return ::testing::AssertionFailure() << "channel " << c << ": " << same.message();

        return ::testing::AssertionSuccess();
    }
}
