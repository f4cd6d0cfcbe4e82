#pragma once

#include <chrono>
#include <optional>

// When progress lines go out. The converter reads this output on a 300 ms timer, and a read that
// finds nothing new waits until something comes; a read that finds the output ended completes
// the conversion. A line every 200 ms keeps those waits short while ffmpeg works. The last lines
// are best taken by a read that is already waiting, for then the next read finds the end at
// once; had a progress line come shortly before them, they would wait for a read of their own
// and the end for the one after. So the output is quiet before the last lines: from about half a
// second before the end ffmpeg is expected to reach (from its pace so far and the source's
// duration) and from ffmpeg's end on. A quiet spell lasts at most QuietLimit; one that runs out
// before ffmpeg ends shows the expectation wrong, and lines go out steadily again.
class ProgressPacing
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds QuietLead {500};
    static constexpr std::chrono::milliseconds QuietLimit {1000};
    // The pace is only judged over at least this much of ffmpeg's work.
    static constexpr std::chrono::milliseconds MinimumSpan {300};

    void setDuration(double seconds) { m_duration = seconds; }
    void reported(Clock::time_point when, double position); // one block of ffmpeg's progress
    void ended() { m_ended = true; } // ffmpeg has ended
    void wrote(Clock::time_point when) { m_lastWrite = when; } // a progress line went out

    // Whether the progress line of this tick goes out.
    bool shouldWrite(Clock::time_point now);

    // When ffmpeg is expected to end, if that can be told yet.
    std::optional<Clock::time_point> expectedEnd() const;

private:
    struct Report
    {
        Clock::time_point when;
        double position;
    };

    bool nearTheEnd(Clock::time_point now) const;

    std::optional<double> m_duration;
    std::optional<Report> m_first; // the first report past the start
    std::optional<Report> m_last;
    bool m_ended = false;
    bool m_expectationFailed = false;
    Clock::time_point m_lastWrite {};
};
