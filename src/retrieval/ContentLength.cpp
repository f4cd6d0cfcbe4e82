#include "retrieval/ContentLength.h"

#include <limits>

namespace {
// A hostile value is shown only as far as a person can read it on the status line, with each control
// character (a NUL among them, which would end the error's text) as "?".
QString shown(const QString &text)
{
    constexpr qsizetype Longest = 24;
    QString part = text.left(Longest);
    for (QChar &character : part) {
        if (character.category() == QChar::Other_Control)
            character = QLatin1Char('?');
    }
    return text.size() <= Longest ? part : part + QStringLiteral("...");
}
} // namespace

ContentLength32 readContentLength32(const QString &header)
{
    const QString text = header.trimmed();
    if (text.isEmpty())
        return {std::nullopt, QStringLiteral("The server sent no Content-Length")};
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok)
        return {std::nullopt,
                QStringLiteral("The server sent an invalid Content-Length: %1").arg(shown(text))};
    if (value < 0)
        return {std::nullopt,
                QStringLiteral("The server sent a negative Content-Length: %1").arg(shown(text))};
    if (value > std::numeric_limits<std::int32_t>::max())
        return {std::nullopt, QStringLiteral("The video is too large: %1 bytes").arg(value)};
    return {static_cast<std::int32_t>(value), QString()};
}
