/*
 * Counts, per thread, the file-descriptor writes made while a ScopedWriteCounter lives, by
 * defining write, writev, send, sendto and sendmsg with C linkage in this executable so that
 * callers reach them first. Each definition notes the call in the ThreadCount keyed on
 * ScopedWriteCounter, then forwards to the call's next definition through interposed::next.
 * Constructing a counter starts the count, destroying it stops it, and getCount reads the tally in
 * between.
 */
#include "WriteCounter.h"

#include "InterposedCalls.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
    using Writes = interposed::ThreadCount<ScopedWriteCounter>;
}

ScopedWriteCounter::ScopedWriteCounter()    { Writes::start(); }
ScopedWriteCounter::~ScopedWriteCounter()   { Writes::stop(); }
std::size_t ScopedWriteCounter::getCount() const { return Writes::get(); }

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__) || SORVANE_SANITIZED
bool ScopedWriteCounter::isAvailable() { return false; }
#else
bool ScopedWriteCounter::isAvailable() { return true; }

// See InterposedCalls.h.
namespace
{
    using interposed::next;

    // One slot per forwarded call, starting null and passed to interposed::next with that call's
    // name; atomic because any thread may make the first call.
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
        // Noted before forwarding, so a call counts whether or not it succeeds.
        Writes::note();
        return next (nextWrite, "write") (fd, data, size);
    }

    ssize_t writev (int fd, const iovec* vectors, int count)
    {
        Writes::note();
        return next (nextWritev, "writev") (fd, vectors, count);
    }

    ssize_t send (int fd, const void* data, size_t size, int flags)
    {
        Writes::note();
        return next (nextSend, "send") (fd, data, size, flags);
    }

    ssize_t sendto (int fd, const void* data, size_t size, int flags, const sockaddr* address, socklen_t length)
    {
        Writes::note();
        return next (nextSendTo, "sendto") (fd, data, size, flags, address, length);
    }

    ssize_t sendmsg (int fd, const msghdr* message, int flags)
    {
        Writes::note();
        return next (nextSendMsg, "sendmsg") (fd, message, flags);
    }
}
#endif
