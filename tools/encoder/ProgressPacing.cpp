/*
 * Estimates when ffmpeg will end from the first and latest progress reports and the source's
 * duration, and decides each tick whether a line goes out. Near that end, or once ffmpeg ended,
 * shouldWrite stays quiet until QuietLimit has passed since the last wrote().
 */
#include "ProgressPacing.h"

void ProgressPacing::reported(Clock::time_point when, double position)
{
    // Zero positions are skipped, so the pace is measured from real work.
    if (position <= 0)
        return;
    if (!m_first)
        m_first = Report {when, position};
    m_last = Report {when, position};
}

std::optional<ProgressPacing::Clock::time_point> ProgressPacing::expectedEnd() const
{
    if (!m_duration || !m_first || !m_last || m_last->when - m_first->when < MinimumSpan
        || m_last->position <= m_first->position)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(m_last->when - m_first->when).count();
    const double pace = (m_last->position - m_first->position) / seconds; // media seconds a second
    const double remaining = (*m_duration - m_last->position) / pace;
    // An estimate over a day away counts as none.
    if (remaining > 24 * 3600.0)
        return std::nullopt;
    return m_last->when
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(remaining));
}

bool ProgressPacing::nearTheEnd(Clock::time_point now) const
{
    if (m_expectationFailed)
        return false;
    std::optional<Clock::time_point> end = expectedEnd();
    return end && *end - now <= QuietLead;
}

bool ProgressPacing::shouldWrite(Clock::time_point now)
{
    if (!m_ended && !nearTheEnd(now))
        return true;
    if (now - m_lastWrite < QuietLimit)
        return false;
    // Quiet ran out while ffmpeg still worked: the estimate was wrong, and every later tick writes
    // until ffmpeg ends.
    if (!m_ended)
        m_expectationFailed = true;
    return true;
}
