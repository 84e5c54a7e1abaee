#pragma once

#include <cstddef>

// Counts heap allocations (malloc and everything built on it: operator new,
// JUCE's HeapBlock) made by the calling thread while an instance lives.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const;

    // False in builds whose runtime owns malloc itself (the sanitizers).
    static bool isAvailable();
};
