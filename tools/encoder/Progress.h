#pragma once

#include <optional>
#include <string>
#include <string_view>

// Splits a byte stream into lines; "\r" ends a line as well as "\n".
class LineSplitter
{
public:
    template<typename Handler>
    void feed(std::string_view data, Handler &&onLine)
    {
        for (char c : data) {
            if (c == '\n' || c == '\r') {
                if (!m_pending.empty())
                    onLine(std::string_view(m_pending));
                m_pending.clear();
            } else if (m_pending.size() < MaxPending) {
                m_pending += c;
            }
        }
    }

    template<typename Handler>
    void flush(Handler &&onLine)
    {
        if (!m_pending.empty())
            onLine(std::string_view(m_pending));
        m_pending.clear();
    }

private:
    static constexpr std::size_t MaxPending = 4096;
    std::string m_pending;
};

// Where ffmpeg is, from the key=value lines of its -progress output, and the line that says so.
class ProgressState
{
public:
    void setDuration(double seconds) { m_duration = seconds; }
    void feedProgressLine(std::string_view line); // "out_time_us=3200000", "progress=end"

    bool ended() const { return m_ended; }
    double position() const { return m_position; }
    std::string line() const; // "cnvrtWin32: 00:00:03.20 of 00:00:10.00"

private:
    double m_position = 0;
    std::optional<double> m_duration;
    bool m_ended = false;
};

std::string formatClock(double seconds); // "01:02:03.45"
