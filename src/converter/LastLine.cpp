/*
 * Splits the polled bytes into lines as they arrive, keeping the last non-blank complete line and
 * the unfinished one, the latter capped at MaxLength bytes.
 */
#include "converter/LastLine.h"

namespace converter {

void LastLine::feed(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r') {
            if (!m_pending.trimmed().isEmpty())
                m_complete = m_pending;
            m_pending.truncate(0);
        } else if (m_pending.size() < MaxLength) {
            m_pending += c;
        }
    }
}

QString LastLine::text() const
{
    // An unfinished line that has text wins over the last complete one.
    const QByteArray &line = m_pending.trimmed().isEmpty() ? m_complete : m_pending;
    return QString::fromUtf8(line).trimmed();
}

} // namespace converter
