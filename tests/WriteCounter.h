#pragma once

#include <cstddef>

// Counts the calls the calling thread makes, while an instance lives, to
// write to a file descriptor: write, writev, send, sendto and sendmsg. An
// audio thread makes none; JUCE's message queue on Linux wakes its thread by
// writing to a socket, so a message posted from the audio thread shows here.
// Like the lock counter, it sees the code of a loaded bundle too, whose calls
// reach this executable's definitions first.
class ScopedWriteCounter
{
public:
    ScopedWriteCounter();
    ~ScopedWriteCounter();

    std::size_t getCount() const;

    // False in the sanitizer builds, whose runtimes intercept these calls
    // themselves; there this file interposes nothing.
    static bool isAvailable();
};
