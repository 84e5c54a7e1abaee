#include "WriteCounter.h"

#include <atomic>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
    thread_local bool counting = false;
    thread_local std::size_t count = 0;

    inline void noteWrite() noexcept
    {
        if (counting)
            ++count;
    }
}

ScopedWriteCounter::ScopedWriteCounter()    { count = 0; counting = true; }
ScopedWriteCounter::~ScopedWriteCounter()   { counting = false; }
std::size_t ScopedWriteCounter::getCount() const { return count; }

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__) || SORVANE_SANITIZED
bool ScopedWriteCounter::isAvailable() { return false; }
#else
bool ScopedWriteCounter::isAvailable() { return true; }

// As in LockCounter.cpp: each passes on to glibc's definition, looked up on
// first use.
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

    std::atomic<ssize_t (*) (int, const void*, size_t)> nextWrite { nullptr };
    std::atomic<ssize_t (*) (int, const iovec*, int)> nextWritev { nullptr };
    std::atomic<ssize_t (*) (int, const void*, size_t, int)> nextSend { nullptr };
    std::atomic<ssize_t (*) (int, const void*, size_t, int, const sockaddr*, socklen_t)> nextSendTo { nullptr };
    std::atomic<ssize_t (*) (int, const msghdr*, int)> nextSendMsg { nullptr };
}

extern "C"
{
    ssize_t write (int fd, const void* data, size_t size)
    {
        noteWrite();
        return next (nextWrite, "write") (fd, data, size);
    }

    ssize_t writev (int fd, const iovec* vectors, int count)
    {
        noteWrite();
        return next (nextWritev, "writev") (fd, vectors, count);
    }

    ssize_t send (int fd, const void* data, size_t size, int flags)
    {
        noteWrite();
        return next (nextSend, "send") (fd, data, size, flags);
    }

    ssize_t sendto (int fd, const void* data, size_t size, int flags, const sockaddr* address, socklen_t length)
    {
        noteWrite();
        return next (nextSendTo, "sendto") (fd, data, size, flags, address, length);
    }

    ssize_t sendmsg (int fd, const msghdr* message, int flags)
    {
        noteWrite();
        return next (nextSendMsg, "sendmsg") (fd, message, flags);
    }
}
#endif
