/*
 * Starts the build's video service on a port the system picks, reads the port from its first
 * output line, keeps all start-up lines as the video index and points the resolver at the service
 * until destruction. watchAddress looks videos up in those lines and also gathers the service's
 * error output for log().
 */
#include "support/VideoServiceProcess.h"

#include "retrieval/Resolver.h"
#include "support/TempAppFolder.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

VideoServiceProcess::VideoServiceProcess(const QString &library, const QStringList &extraArguments)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(builtApplicationFolder() + QStringLiteral("/quendal-videoservice"),
                    QStringList {QStringLiteral("--library"), library, QStringLiteral("--port"),
                                 QStringLiteral("0"), QStringLiteral("--allow-faults")}
                        + extraArguments);
    if (!m_process.waitForStarted(10000))
        return;
    // The first line names the address; one line per video follows.
    QString printed;
    const QDeadlineTimer deadline(15000);
    const QRegularExpression listening(QStringLiteral("Listening on http://[0-9.]+:(\\d+)/"));
    // Reading stops once the port is found or after 15 s; on a timeout m_port stays 0, so
    // isRunning() reports false and the resolver is not redirected.
    while (!deadline.hasExpired() && m_port == 0) {
        m_process.waitForReadyRead(200);
        printed += QString::fromUtf8(m_process.readAllStandardOutput());
        const QRegularExpressionMatch match = listening.match(printed);
        if (match.hasMatch())
            m_port = match.captured(1).toInt();
    }
    // One more short read picks up index lines that follow the address line.
    m_process.waitForReadyRead(300);
    printed += QString::fromUtf8(m_process.readAllStandardOutput());
    m_listing = printed.split(QLatin1Char('\n'));
    if (m_port > 0)
        Module1::setVideoServiceHost(host());
}

VideoServiceProcess::~VideoServiceProcess()
{
    Module1::setVideoServiceHost(QString());
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString VideoServiceProcess::watchAddress(const QString &fileName) const
{
    m_log += QString::fromUtf8(const_cast<QProcess &>(m_process).readAllStandardError());
    // The title is the file name without its last extension, e.g. "clip.flv" gives "clip", and the
    // first listing line that contains it and a watch address supplies the result.
    const QString title = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
    const QRegularExpression address(QStringLiteral("(http://\\S+/watch\\?v=\\w+)"));
    for (const QString &line : m_listing) {
        if (!line.contains(title))
            continue;
        const QRegularExpressionMatch match = address.match(line);
        if (match.hasMatch())
            return match.captured(1);
    }
    return QString();
}
