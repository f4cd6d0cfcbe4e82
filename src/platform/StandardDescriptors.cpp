/*
 * Fills any closed slot among 0 to 2 with /dev/null, and moves a descriptor sitting on 0 to 2 to a
 * close-on-exec copy at 3 or above.
 */
#include "platform/StandardDescriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace posix {

void ensureStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF marks a number as closed; any other fcntl error leaves that number alone.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is this one; opening again is never needed.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

Result<Descriptor> aboveStandardDescriptors(Descriptor fd)
{
    if (fd.get() > 2)
        return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        return systemFailure(errno, "cannot move a descriptor above the standard ones");
    return Descriptor(moved);
}

} // namespace posix
