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
    video->headers[QStringLiteral("content-length")] = QString::number(body.size());
}

QByteArray ScriptedWindowTest::saved(const QString &title) const
{
    QFile file(app.downloads() + title + QStringLiteral(".flv"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
