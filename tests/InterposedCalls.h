#pragma once

// What the call counters (LockCounter, WriteCounter) share. Each interposes
// public functions in this executable: its own code, and a bundle it loads,
// call these definitions first, which count the call on the calling thread
// while a scoped counter lives there and pass it on to the next definition,
// glibc's, looked up on first use. The slots are constant-initialised, so a
// call made before static initialisation still works. Windows has no such
// interposing: there the counters are not available.

#include <atomic>
#include <cstddef>

#if ! defined (_WIN32)
 #include <dlfcn.h>
#endif

namespace interposed
{
    // The count of one kind of call on the calling thread.
    template <typename Kind>
    struct ThreadCount
    {
        static void start() noexcept    { count = 0; counting = true; }
        static void stop() noexcept     { counting = false; }
        static std::size_t get() noexcept   { return count; }

        static void note() noexcept
        {
            if (counting)
                ++count;
        }

    private:
        static inline thread_local bool counting = false;
        static inline thread_local std::size_t count = 0;
    };

   #if ! defined (_WIN32)
    template <typename Function>
    Function next (std::atomic<Function>& slot, const char* name) noexcept
    {
        auto function = slot.load (std::memory_order_acquire);

        if (function == nullptr)
        {
            function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
            slot.store (function, std::memory_order_release);
        }

        return function;
    }
   #endif
}
