/*
 * Turns a Content-Length header into a 32-bit byte count or a failure naming the reason: it trims
 * the text, lets toLongLong parse only a sign and ASCII digits, then rejects negative values and
 * values above 2147483647, in that order.
 */
#include "retrieval/ContentLength.h"

#include "platform/FailureText.h"
#include "retrieval/InetErrors.h"

#include <limits>

namespace {
// A sign or none, then ASCII digits only: QString::toLongLong alone also takes a number followed by
// a NUL and anything after it.
bool isDecimal(const QString &text)
{
    const qsizetype start = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (start == text.size())
        return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}
} // namespace

posix::Result<std::int32_t> readContentLength32(const QString &header)
{
    const QString text = header.trimmed();
    if (text.isEmpty())
        return platform::failure(QStringLiteral("The server sent no Content-Length"));
    bool ok = false;
    // Text that isDecimal rejects leaves ok false and reports as invalid. So does a digit string
    // beyond the qlonglong range, which toLongLong refuses.
    const qlonglong value = isDecimal(text) ? text.toLongLong(&ok) : 0;
    if (!ok)
        return platform::failure(QStringLiteral("The server sent an invalid Content-Length: %1").arg(shownValue(text)));
    if (value < 0)
        return platform::failure(QStringLiteral("The server sent a negative Content-Length: %1").arg(shownValue(text)));
    if (value > std::numeric_limits<std::int32_t>::max())
        return platform::failure(QStringLiteral("The video is too large: %1 bytes").arg(value));
    return static_cast<std::int32_t>(value);
}
