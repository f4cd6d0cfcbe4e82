#include "retrieval/Resolver.h"

#include "app/BuildConfig.h"
#include "app/frmMain.h"
#include "retrieval/HttpTransfer.h"

#include <QLabel>
#include <QRegularExpression>

namespace Module1 {

QString VideoTitle;

namespace {
const char *const TitlePattern = "<title>YouTube - ([^<]+)<";
const char *const VideoIdPattern = R"(video_id": "([^"]+))";
const char *const TokenPattern = R"(t": "([^"]+))";

QString &resolverFailure()
{
    static QString failure;
    return failure;
}

QString &hostOverride()
{
    static QString host;
    return host;
}

void setStatus(const QString &text)
{
    if (frmMain *window = frmMain::instance())
        window->Label4->setText(text);
}

// The page fetch blocks without dispatching anything: what the click changed is painted first.
void paintWindowNow()
{
    if (frmMain *window = frmMain::instance(); window && window->isVisible())
        window->repaint();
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

QString lastResolverFailure()
{
    return resolverFailure();
}

QString ResolveVideoUrl(const QString &address, HttpTransfer &transfer)
{
    resolverFailure().clear();
    try {
        setStatus(QStringLiteral("Getting file name..."));
        paintWindowNow();
        const QString page = transfer.OpenURL(address);
        VideoTitle = ExtractTitle(page);
        if (VideoTitle.isEmpty()) {
            resolverFailure() = QStringLiteral("No video on the watch page");
            setStatus(QStringLiteral("Failed extracting video."));
            return QString();
        }
        const QString query = ExtractVideoParams(page);
        return VideoFetchAddress(VideoServiceHost(), query);
    } catch (const std::exception &error) {
        const QString description = QString::fromUtf8(error.what());
        resolverFailure() = QStringLiteral("Watch page failed: ") + description;
        setStatus(QStringLiteral("Error: \r\n") + description);
        return QString();
    }
}

} // namespace Module1
