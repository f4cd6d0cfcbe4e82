#pragma once

#include "platform/WakePipe.h"

#include <atomic>
#include <chrono>

namespace videoservice {

// Raised once when the service is told to stop. Its descriptor (a self-pipe of the POSIX layer)
// becomes readable then and stays so, so every wait that includes it ends at once.
class StopSignal
{
public:
    explicit StopSignal(posix::WakePipe pipe);
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    void raise();
    bool raised() const { return m_raised.load(); }
    int descriptor() const { return m_pipe.descriptor(); }

    // Sleeps for `duration`; false when the stop came first.
    bool sleepFor(std::chrono::steady_clock::duration duration) const;

private:
    posix::WakePipe m_pipe;
    std::atomic<bool> m_raised {false};
};

} // namespace videoservice
