#pragma once

#include "platform/Result.h"

#include <chrono>
#include <cstddef>

#include <poll.h>

// Waiting for descriptors to become ready. Standard C++ and POSIX only.
namespace posix {

// Waits until one of the count descriptors in fds is ready, or timeout has passed (a negative
// timeout waits without a limit): the number ready, 0 when the time ran out. A wait the system
// interrupts (EINTR) goes on for the time that is left.
Result<int> pollFor(pollfd *fds, std::size_t count, std::chrono::milliseconds timeout);

// The same for one descriptor: what poll reported for it (revents), 0 when the time ran out.
Result<short> pollOne(int fd, short events, std::chrono::milliseconds timeout);

} // namespace posix
