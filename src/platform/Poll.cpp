#include "platform/Poll.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace posix {

Result<int> pollFor(pollfd *fds, std::size_t count, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout.count() >= 0;
    // poll takes an int of milliseconds; a longer wait is cut to that (about 24 days).
    const std::chrono::milliseconds longest {INT_MAX};
    const Clock::time_point deadline = Clock::now() + std::min(limited ? timeout : longest, longest);
    for (int wait = limited ? int(std::min(timeout, longest).count()) : -1;;) {
        const int ready = ::poll(fds, nfds_t(count), wait);
        if (ready >= 0)
            return ready;
        if (errno != EINTR)
            return systemFailure(errno, "cannot wait for a descriptor");
        if (limited) {
            // Rounded up: an interrupted wait never ends early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait = int(std::clamp<long long>(left.count(), 0, INT_MAX));
        }
    }
}

Result<short> pollOne(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd one {fd, events, 0};
    const Result<int> ready = pollFor(&one, 1, timeout);
    if (!ready)
        return ready.failure();
    return *ready > 0 ? one.revents : short(0);
}

} // namespace posix
