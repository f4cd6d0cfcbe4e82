/*
 * Writes service log lines to a FILE, serialised by one mutex. Lines about refusals go through a
 * RefusalThrottle, which allows a set number per window and counts the rest. The count of lines
 * left out is reported before the next written refusal, by tick() once its window has ended, or by
 * finish() regardless of windows.
 */
#include "ServiceLog.h"

namespace videoservice {

void RefusalThrottle::turn(Clock::time_point now)
{
    // The default time point marks "no window yet", so the first refusal opens the first window.
    if (m_windowStart == Clock::time_point {} || now - m_windowStart >= m_window) {
        m_windowStart = now;
        m_written = 0;
    }
}

RefusalThrottle::Verdict RefusalThrottle::take(Clock::time_point now)
{
    turn(now);
    // For example, with 2 lines per window, a third refusal inside the window is only counted.
    if (m_written >= m_lines) {
        ++m_leftOut;
        return {};
    }
    ++m_written;
    // The count left out is handed over with the next allowed line and reset, so each missed line
    // is reported once.
    Verdict verdict {true, m_leftOut};
    m_leftOut = 0;
    return verdict;
}

std::uint64_t RefusalThrottle::flush(Clock::time_point now)
{
    // Counted lines are reported only after their window has ended. Inside a window, take()
    // reports them with the next allowed line instead.
    if (m_leftOut == 0 || now - m_windowStart < m_window)
        return 0;
    const std::uint64_t leftOut = m_leftOut;
    m_leftOut = 0;
    return leftOut;
}

std::uint64_t RefusalThrottle::flushAll()
{
    const std::uint64_t leftOut = m_leftOut;
    m_leftOut = 0;
    return leftOut;
}

ServiceLog::ServiceLog(std::FILE *out, std::size_t refusalLines, Clock::duration refusalWindow)
    : m_out(out)
    , m_throttle(refusalLines, refusalWindow)
{ }

void ServiceLog::put(const std::string &line)
{
    std::fputs(line.c_str(), m_out);
    // A line end is added when missing, so each entry is one line.
    if (line.empty() || line.back() != '\n')
        std::fputc('\n', m_out);
    std::fflush(m_out);
}

void ServiceLog::putLeftOut(std::uint64_t count)
{
    // A zero count writes nothing, so callers can pass any verdict or flush result.
    if (count > 0)
        put("quendal-videoservice: " + std::to_string(count) + " refused request(s) or connection(s) more, not logged");
}

void ServiceLog::write(const std::string &line)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    put(line);
}

void ServiceLog::refused(const std::string &line, Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const RefusalThrottle::Verdict verdict = m_throttle.take(now);
    putLeftOut(verdict.leftOut);
    if (verdict.write)
        put(line);
}

void ServiceLog::tick(Clock::time_point now)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    putLeftOut(m_throttle.flush(now));
}

void ServiceLog::finish()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    putLeftOut(m_throttle.flushAll());
}

} // namespace videoservice
