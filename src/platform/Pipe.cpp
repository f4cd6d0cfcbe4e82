/*
 * Makes a pipe whose ends are closed on exec, moves each end above the standard descriptors and,
 * when asked, makes that end non-blocking.
 */
#include "platform/Pipe.h"

#include "platform/StandardDescriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace posix {

namespace {

Result<Descriptor> prepared(Descriptor end, bool nonBlocking)
{
    Result<Descriptor> moved = aboveStandardDescriptors(std::move(end));
    if (!moved || !nonBlocking)
        return moved;
    // F_SETFL replaces the status flags, so the present ones are read first and O_NONBLOCK is
    // added to them.
    const int flags = ::fcntl(moved->get(), F_GETFL);
    if (flags < 0 || ::fcntl(moved->get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return systemFailure(errno, "cannot make a pipe");
    return moved;
}

} // namespace

Result<Pipe> makePipe(PipeOptions options)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return systemFailure(errno, "cannot make a pipe");
    // Owned at once, so the write end is closed on return if preparing the read end fails.
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    Result<Descriptor> reading = prepared(std::move(readEnd), options.nonBlockingRead);
    if (!reading)
        return reading.failure();
    Result<Descriptor> writing = prepared(std::move(writeEnd), options.nonBlockingWrite);
    if (!writing)
        return writing.failure();
    return Pipe {std::move(*reading), std::move(*writing)};
}

} // namespace posix
