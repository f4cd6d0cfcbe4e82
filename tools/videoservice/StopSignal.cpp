#include "StopSignal.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace videoservice {

StopSignal::StopSignal()
{
    if (::pipe2(m_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create the stop pipe");
}

StopSignal::~StopSignal()
{
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void StopSignal::raise()
{
    if (m_raised.exchange(true))
        return;
    const char byte = 1;
    while (::write(m_pipe[1], &byte, 1) < 0 && errno == EINTR) { }
}

bool StopSignal::sleepFor(std::chrono::steady_clock::duration duration) const
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return !raised();
        pollfd stop {m_pipe[0], POLLIN, 0};
        const int ready = ::poll(&stop, 1, pollTimeout(left));
        if (ready > 0)
            return false;
        if (ready < 0 && errno != EINTR)
            return !raised();
    }
}

int pollTimeout(std::chrono::steady_clock::duration duration)
{
    if (duration < std::chrono::steady_clock::duration::zero())
        return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace videoservice
