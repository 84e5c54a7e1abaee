/*
 * Counts the lock calls made by a thread while a ScopedLockCounter lives on it. The class's
 * members all forward to one thread-local counter keyed by the class type: the constructor zeroes
 * and arms it, the destructor disarms it, and getCount reads it. Outside Windows and sanitizer
 * builds, four pthread lock functions are defined here. Each one notes the call, then forwards to
 * the next definition that dlsym finds, cached in its own slot.
 */
#include "LockCounter.h"

#include "InterposedCalls.h"

#if ! defined (_WIN32)
 #include <pthread.h>
#endif

namespace
{
    using Locks = interposed::ThreadCount<ScopedLockCounter>;
}

// The count belongs to the thread and the type, not to the instance, so a second counter on the
// same thread resets the first one's count.
ScopedLockCounter::ScopedLockCounter()    { Locks::start(); }
ScopedLockCounter::~ScopedLockCounter()   { Locks::stop(); }
std::size_t ScopedLockCounter::getCount() const { return Locks::get(); }

#if defined (_WIN32) || defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__) || SORVANE_SANITIZED
bool ScopedLockCounter::isAvailable() { return false; }
#else
bool ScopedLockCounter::isAvailable() { return true; }

// The executable's definitions of the public names are what its own code (the
// plug-in and JUCE, linked in statically) calls; see InterposedCalls.h.
namespace
{
    using interposed::next;

    using MutexFunction = int (*) (pthread_mutex_t*);
    using RwLockFunction = int (*) (pthread_rwlock_t*);

    std::atomic<MutexFunction> nextMutexLock { nullptr }, nextMutexTryLock { nullptr };
    std::atomic<RwLockFunction> nextReadLock { nullptr }, nextWriteLock { nullptr };
}

extern "C"
{
    // The call is noted before it is forwarded, so a trylock that fails still counts; the next
    // definition's result is returned unchanged.
    int pthread_mutex_lock (pthread_mutex_t* m)      { Locks::note(); return next (nextMutexLock, "pthread_mutex_lock") (m); }
    int pthread_mutex_trylock (pthread_mutex_t* m)   { Locks::note(); return next (nextMutexTryLock, "pthread_mutex_trylock") (m); }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l)  { Locks::note(); return next (nextReadLock, "pthread_rwlock_rdlock") (l); }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l)  { Locks::note(); return next (nextWriteLock, "pthread_rwlock_wrlock") (l); }
}
#endif
