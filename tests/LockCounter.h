#pragma once

#include <cstddef>

// Counts the locks taken by the calling thread while an instance lives: mutex
// locks and tries (std::mutex, juce::CriticalSection and juce::WaitableEvent
// all come down to pthread_mutex_lock) and read-write locks.
// Together with ScopedAllocationCounter it shows what an audio callback may
// not do: a throw allocates its exception object and any logging builds a
// string, so both show up as allocations.
class ScopedLockCounter
{
public:
    ScopedLockCounter();
    ~ScopedLockCounter();

    std::size_t getCount() const;

    // False in the sanitizer builds, whose runtimes intercept these calls
    // themselves, and on Windows, which has no interposing; there this file
    // interposes nothing.
    static bool isAvailable();
};
