#include "retrieval/WatchPage.h"

#include "app/BuildConfig.h"

#include <QRegularExpression>

namespace Module1 {

namespace {
const char *const TitlePattern = "<title>YouTube - ([^<]+)<";
const char *const VideoIdPattern = R"(video_id": "([^"]+))";
const char *const TokenPattern = R"(t": "([^"]+))";

QString &hostOverride()
{
    static QString host;
    return host;
}
} // namespace

QString VideoServiceHost()
{
    return hostOverride().isEmpty() ? QString::fromLatin1(BuildConfig::VideoServiceHost) : hostOverride();
}

void setVideoServiceHost(const QString &host)
{
    hostOverride() = host;
}

// A new engine for every call, case-sensitive, first match only. The engine is PCRE2 (through
// QRegularExpression), which takes these ECMAScript-style patterns as they are: libstdc++'s
// std::regex recurses once per matched character and overflows the stack on a capture of about
// 100,000 characters, which a hostile page can hold.
QString RegexFirstCapture(const QString &text, const QString &pattern)
{
    const QRegularExpression engine(pattern);
    const QRegularExpressionMatch match = engine.match(text);
    if (!match.hasMatch())
        return QString();
    return match.captured(1);
}

QString ExtractTitle(const QString &page)
{
    return RegexFirstCapture(page, QLatin1String(TitlePattern));
}

QString ExtractVideoParams(const QString &page)
{
    const QString id = RegexFirstCapture(page, QLatin1String(VideoIdPattern));
    const QString t = RegexFirstCapture(page, QLatin1String(TokenPattern));
    return QStringLiteral("video_id=") + id + QStringLiteral("&t=") + t;
}

QString VideoFetchAddress(const QString &host, const QString &query)
{
    return QStringLiteral("http://") + host + QStringLiteral("/get_video?") + query;
}

} // namespace Module1
