/*
 * Turns ffmpeg's -progress key=value lines into a position, a written size and a count of
 * advances, and formats the position as a clock for the status line. Position and size only move
 * forward: a smaller or unparsable value leaves the state unchanged.
 */
#include "Progress.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string formatClock(double seconds)
{
    // A negative, NaN or infinite time shows as zero; the negated comparison is what catches NaN.
    if (!(seconds >= 0) || !std::isfinite(seconds))
        seconds = 0;
    // Rounding to hundredths first: 3.199 s gives 320, printed as 00:00:03.20.
    long long centis = std::llround(seconds * 100);
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", centis / 360000, centis / 6000 % 60,
                  centis / 100 % 60, centis % 100);
    return text;
}

void ProgressState::feedProgressLine(std::string_view line)
{
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    std::string_view key = line.substr(0, equals);
    std::string value(line.substr(equals + 1));
    char *end = nullptr;
    if (key == "out_time_us") {
        long long micros = std::strtoll(value.c_str(), &end, 10);
        const double position = static_cast<double>(micros) / 1e6;
        // A value that parses to nothing, is negative or goes no further than the last leaves both
        // position and count alone.
        if (end != value.c_str() && micros >= 0 && position > m_position) {
            m_position = position;
            ++m_advances;
        }
    } else if (key == "total_size") {
        long long size = std::strtoll(value.c_str(), &end, 10);
        if (end != value.c_str() && size > m_size) {
            m_size = size;
            ++m_advances;
        }
    } else if (key == "progress") {
        // Any progress value but "end" clears the flag again.
        m_ended = value == "end";
        m_advances += m_ended ? 1 : 0;
    }
}

std::string ProgressState::line() const
{
    std::string text = "cnvrtWin32: " + formatClock(m_position);
    if (m_duration)
        text += " of " + formatClock(*m_duration);
    return text;
}
