#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace videoservice {

// One thread that runs wake-ups at their time (the resumption of a suspended connection: a paced body
// whose next piece is due, a stall that has lasted long enough) and a tick every so often. Nothing
// waits by sleeping on a thread of the HTTP library.
class Wakeups
{
public:
    using Clock = std::chrono::steady_clock;

    // `tick` runs on the thread every `every` (and once at the end).
    Wakeups(std::function<void(Clock::time_point)> tick, Clock::duration every);
    ~Wakeups();
    Wakeups(const Wakeups &) = delete;
    Wakeups &operator=(const Wakeups &) = delete;

    // Runs `wake` at `due`; at once, on the calling thread, once wakeAll() has been called.
    void at(Clock::time_point due, std::function<void()> wake);
    // Runs every waiting wake-up now, and each later one at once: for a stop.
    void wakeAll();
    // Wakes all, then ends the thread.
    void finish();

    std::size_t waiting() const;

private:
    void run();

    std::function<void(Clock::time_point)> m_tick;
    Clock::duration m_every;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::multimap<Clock::time_point, std::function<void()>> m_waiting;
    bool m_all = false;
    bool m_finishing = false;
    std::thread m_thread;
};

} // namespace videoservice
