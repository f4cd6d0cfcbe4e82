/*
 * A one-shot stop flag paired with a wake pipe. raise() wakes the pipe only on the first call, and
 * sleepFor() waits on that pipe, so a raised stop cuts the sleep short.
 */
#include "StopSignal.h"

#include "platform/Poll.h"

#include <utility>

namespace videoservice {

StopSignal::StopSignal(posix::WakePipe pipe)
    : m_pipe(std::move(pipe))
{ }

void StopSignal::raise()
{
    if (!m_raised.exchange(true))
        m_pipe.wake();
}

bool StopSignal::sleepFor(std::chrono::steady_clock::duration duration) const
{
    if (duration <= std::chrono::steady_clock::duration::zero())
        return !raised();
    // Rounded up, so that a sleep never ends early.
    const posix::Result<short> ready =
        posix::pollOne(m_pipe.descriptor(), POLLIN, std::chrono::ceil<std::chrono::milliseconds>(duration));
    if (!ready)
        return !raised();
    // A poll result of 0 is a timeout, meaning the full sleep passed.
    return *ready == 0 && !raised();
}

} // namespace videoservice
