/*
 * Turns a watch-page address into the video's fetch address. It shows progress on the main
 * window's status label, fetches the page through the given transfer, extracts the title and the
 * video parameters, and builds the address from them. The reason for an empty result is kept in a
 * function-local static that each call clears first, so lastResolverFailure reports only the
 * latest call.
 */
#include "retrieval/Resolver.h"

#include "app/frmMain.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/WatchPage.h"

#include <QLabel>

namespace Module1 {

QString VideoTitle;

namespace {
QString &resolverFailure()
{
    static QString failure;
    return failure;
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

QString lastResolverFailure()
{
    return resolverFailure();
}

QString ResolveVideoUrl(const QString &address, HttpTransfer &transfer)
{
    resolverFailure().clear();
    try {
        setStatus(QStringLiteral("Getting file name..."));
        // Painting comes first because OpenURL blocks the thread until the page is in.
        paintWindowNow();
        const QString page = transfer.OpenURL(address);
        VideoTitle = ExtractTitle(page);
        // An empty title is taken to mean the page holds no video.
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
