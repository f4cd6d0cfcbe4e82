#pragma once

#include <atomic>
#include <chrono>

namespace videoservice {

// Raised once when the service is told to stop. Its descriptor becomes readable then and stays so,
// so every wait of every connection (socket polls, pacing sleeps, stalls) includes it and ends at once.
class StopSignal
{
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    void raise();
    bool raised() const { return m_raised.load(); }
    int descriptor() const { return m_pipe[0]; }

    // Sleeps for `duration`; false when the stop came first.
    bool sleepFor(std::chrono::steady_clock::duration duration) const;

private:
    int m_pipe[2] = {-1, -1};
    std::atomic<bool> m_raised {false};
};

// Milliseconds for poll(), rounded up so that a wait never ends early; -1 stays "no limit".
int pollTimeout(std::chrono::steady_clock::duration duration);

} // namespace videoservice
