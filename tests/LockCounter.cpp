#include "LockCounter.h"

#include <atomic>

#include <dlfcn.h>
#include <pthread.h>

namespace
{
    thread_local bool counting = false;
    thread_local std::size_t count = 0;

    inline void noteLock() noexcept
    {
        if (counting)
            ++count;
    }
}

ScopedLockCounter::ScopedLockCounter()    { count = 0; counting = true; }
ScopedLockCounter::~ScopedLockCounter()   { counting = false; }
std::size_t ScopedLockCounter::getCount() const { return count; }

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__) || SORVANE_SANITIZED
bool ScopedLockCounter::isAvailable() { return false; }
#else
bool ScopedLockCounter::isAvailable() { return true; }

// The executable's definitions of the public names are what its own code (the
// plug-in and JUCE, linked in statically) calls; each passes on to the next
// definition, glibc's, looked up on first use. The slots are constant-
// initialised, so a lock taken before static initialisation still works.
namespace
{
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

    using MutexFunction = int (*) (pthread_mutex_t*);
    using RwLockFunction = int (*) (pthread_rwlock_t*);

    std::atomic<MutexFunction> nextMutexLock { nullptr }, nextMutexTryLock { nullptr };
    std::atomic<RwLockFunction> nextReadLock { nullptr }, nextWriteLock { nullptr };
}

extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* m)      { noteLock(); return next (nextMutexLock, "pthread_mutex_lock") (m); }
    int pthread_mutex_trylock (pthread_mutex_t* m)   { noteLock(); return next (nextMutexTryLock, "pthread_mutex_trylock") (m); }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l)  { noteLock(); return next (nextReadLock, "pthread_rwlock_rdlock") (l); }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l)  { noteLock(); return next (nextWriteLock, "pthread_rwlock_wrlock") (l); }
}
#endif
