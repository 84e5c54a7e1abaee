/*
 * Counts heap allocations by defining the C allocation functions in this executable, each noting
 * the size asked for and then handing over to glibc's internal allocator. The counters are per
 * thread, so only the thread holding a ScopedAllocationCounter is measured, and only while one
 * exists. On Windows and in sanitized builds the replacements are left out and isAvailable()
 * answers false.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>

namespace
{
    // Per thread, so allocations made by other threads never reach the count.
    thread_local bool counting = false;
    thread_local std::size_t count = 0, bytes = 0;

    inline void noteAllocation (std::size_t size) noexcept
    {
        if (counting)
        {
            ++count;
            bytes += size;
        }
    }
}

// Starting a counter resets the totals, so a counter started inside another wipes the outer one's
// totals, and its destructor stops counting for both.
ScopedAllocationCounter::ScopedAllocationCounter()    { count = 0; bytes = 0; counting = true; }
ScopedAllocationCounter::~ScopedAllocationCounter()   { counting = false; }
std::size_t ScopedAllocationCounter::getCount() const { return count; }
std::size_t ScopedAllocationCounter::getBytes() const { return bytes; }

#if defined (_WIN32) || defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__) || SORVANE_SANITIZED
bool ScopedAllocationCounter::isAvailable() { return false; }
#else
bool ScopedAllocationCounter::isAvailable() { return true; }

// glibc's allocator under its internal names; this executable's definitions of
// the public names take precedence over libc's for every library in the process.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)                       { noteAllocation (size); return __libc_malloc (size); }
    void* calloc (std::size_t n, std::size_t size)        { noteAllocation (n * size); return __libc_calloc (n, size); }
    // Counted with the new size, whether the block grows, shrinks or is new.
    void* realloc (void* p, std::size_t size)             { noteAllocation (size); return __libc_realloc (p, size); }
    void* memalign (std::size_t align, std::size_t size)  { noteAllocation (size); return __libc_memalign (align, size); }
    void* aligned_alloc (std::size_t align, std::size_t size) { noteAllocation (size); return __libc_memalign (align, size); }
    // Not counted: the totals are allocations made, not memory held.
    void free (void* p)                                   { __libc_free (p); }

    // On failure it returns ENOMEM and leaves *result as it was.
    int posix_memalign (void** result, std::size_t align, std::size_t size)
    {
        noteAllocation (size);
        auto* p = __libc_memalign (align, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }
}
#endif
