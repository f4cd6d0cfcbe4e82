/*
 * Helpers of the scripted-window fixture: they read the window's button and panel states, make the
 * video transfer answer with a given body, and read back what a download left in the temporary
 * Downloads folder.
 */
#include "support/ScriptedWindow.h"

#include <QFile>
#include <QFrame>
#include <QPushButton>

ButtonStates ScriptedWindowTest::states() const
{
    return {window->btnDownload->isEnabled(), window->Command4->isEnabled(), window->Command1->isEnabled(),
            window->imgPlay->isEnabled(), !window->pannelRelax->isHidden()};
}

void ScriptedWindowTest::serve(const QByteArray &body)
{
    video->body = body;
    // The length header is taken from the body itself, so the two always agree.
    video->headers[QStringLiteral("content-length")] = QString::number(body.size());
}

namespace {
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

QByteArray ScriptedWindowTest::saved(const QString &title) const
{
    return contents(app.downloads() + title + QStringLiteral(".flv"));
}

QByteArray ScriptedWindowTest::partial(const QString &title) const
{
    return contents(app.downloads() + title + QStringLiteral(".flv.part"));
}
