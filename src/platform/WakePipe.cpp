#include "platform/WakePipe.h"

#include <cerrno>

#include <unistd.h>

namespace posix {

Result<WakePipe> WakePipe::make()
{
    Result<Pipe> pipe = makePipe({.nonBlockingRead = true, .nonBlockingWrite = true});
    if (!pipe)
        return pipe.failure();
    return WakePipe(std::move(*pipe));
}

void WakePipe::wake() const noexcept
{
    const int savedErrno = errno;
    const char byte = 0;
    // One byte into a pipe that never blocks: written at once, or the pipe is full and awake anyway.
    const ssize_t ignored = ::write(m_pipe.writeEnd.get(), &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

void WakePipe::drain() const
{
    char buffer[64];
    for (;;) {
        const Result<std::size_t> got = readSome(descriptor(), buffer, sizeof buffer);
        if (!got || *got == 0)
            return;
    }
}

} // namespace posix
