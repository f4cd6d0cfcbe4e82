#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <string>

namespace videoservice {

// Keeps the lines about refused requests and connections to `lines` per `window`: beyond that they
// are counted, and the first line of a later window (or flush()) says how many were left out.
class RefusalThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    RefusalThrottle(std::size_t lines, Clock::duration window)
        : m_lines(lines)
        , m_window(window)
    { }

    struct Verdict
    {
        bool write = false; // the line may be written
        std::uint64_t leftOut = 0; // lines left out before it, to be told first (0: none)
    };
    // One refusal to tell, at `now`.
    Verdict take(Clock::time_point now);
    // The lines left out in windows that have ended by `now` (0: none); they are then told.
    std::uint64_t flush(Clock::time_point now);
    // Every line left out so far, whatever the window (at the end).
    std::uint64_t flushAll();

private:
    void turn(Clock::time_point now); // starts a new window when the current one has ended

    std::size_t m_lines;
    Clock::duration m_window;
    Clock::time_point m_windowStart {};
    std::size_t m_written = 0; // in the current window
    std::uint64_t m_leftOut = 0; // not yet told
};

// The service's log on standard error: one line per request, and notes of the service itself. Lines
// come whole from any thread.
class ServiceLog
{
public:
    using Clock = RefusalThrottle::Clock;

    explicit ServiceLog(std::FILE *out, std::size_t refusalLines, Clock::duration refusalWindow);

    // A request that was answered as asked.
    void write(const std::string &line);
    // A refused request or connection: written only as often as the throttle lets it.
    void refused(const std::string &line, Clock::time_point now = Clock::now());
    // Tells the lines left out in windows that have ended.
    void tick(Clock::time_point now = Clock::now());
    // Tells every line left out so far (at a stop).
    void finish();

private:
    void put(const std::string &line); // with m_mutex locked
    void putLeftOut(std::uint64_t count);

    std::FILE *m_out;
    std::mutex m_mutex;
    RefusalThrottle m_throttle;
};

} // namespace videoservice
