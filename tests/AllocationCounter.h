#pragma once

#include <cstddef>

// Counts heap allocations (malloc and everything built on it: operator new,
// JUCE's HeapBlock) made by the calling thread while an instance lives, and
// the bytes they asked for. In the host-level tests that includes the code of
// a loaded bundle, which calls this executable's malloc like everything else.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const;
    std::size_t getBytes() const;

    // False in builds whose runtime owns malloc itself (the sanitizers), and
    // on Windows, whose C runtime a program cannot stand in front of.
    static bool isAvailable();
};
