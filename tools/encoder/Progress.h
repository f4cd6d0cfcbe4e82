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
    // "out_time_us=3200000", "total_size=48", "progress=end"
    void feedProgressLine(std::string_view line);

    bool ended() const { return m_ended; }
    double position() const { return m_position; }
    // How often ffmpeg got on: its output time or the bytes it wrote grew, or it ended. Lines that
    // repeat the last values are no progress.
    unsigned long advances() const { return m_advances; }
    std::string line() const; // "cnvrtWin32: 00:00:03.20 of 00:00:10.00"

private:
    double m_position = 0;
    long long m_size = 0;
    std::optional<double> m_duration;
    bool m_ended = false;
    unsigned long m_advances = 0;
};

std::string formatClock(double seconds); // "01:02:03.45"
