/*
 * Wraps read, pread and write in one loop that retries EINTR, and builds the loops that read or
 * write a whole buffer on top of those single calls; Descriptor::reset closes whatever the object
 * held before taking the new descriptor.
 */
#include "platform/Descriptor.h"

#include <cerrno>

#include <sys/types.h>
#include <unistd.h>

namespace posix {

namespace {

// The count a read or write call gave, the call repeated while the system interrupts it.
template<typename Call>
Result<std::size_t> retried(Call call)
{
    for (;;) {
        const ssize_t count = call();
        if (count >= 0)
            return std::size_t(count);
        if (errno != EINTR)
            return systemFailure(errno);
    }
}

} // namespace

void Descriptor::reset(int fd)
{
    // A negative value means nothing is held, so reset() with no argument just closes and empties
    // the object.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

Result<std::size_t> readSome(int fd, void *data, std::size_t size)
{
    return retried([&] { return ::read(fd, data, size); });
}

Result<std::size_t> readAt(int fd, void *data, std::size_t size, std::uint64_t offset)
{
    return retried([&] { return ::pread(fd, data, size, off_t(offset)); });
}

Result<std::size_t> writeSome(int fd, const void *data, std::size_t size)
{
    return retried([&] { return ::write(fd, data, size); });
}

Result<void> readExactly(int fd, void *data, std::size_t size)
{
    char *at = static_cast<char *>(data);
    while (size > 0) {
        const Result<std::size_t> got = readSome(fd, at, size);
        if (!got)
            return got.failure();
        // A zero read means end of file; without this test the loop would spin forever on a file
        // shorter than size.
        if (*got == 0)
            return Failure {"the file ends before all of it was read", 0};
        at += *got;
        size -= *got;
    }
    return {};
}

Result<void> writeAll(int fd, const void *data, std::size_t size)
{
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const Result<std::size_t> written = writeSome(fd, at, size);
        if (!written)
            return written.failure();
        // A write that takes no bytes would never make progress, so it is reported as a full disk
        // (ENOSPC).
        if (*written == 0)
            return systemFailure(ENOSPC);
        at += *written;
        size -= *written;
    }
    return {};
}

} // namespace posix
