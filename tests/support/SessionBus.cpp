/*
 * Runs a private dbus-daemon from a configuration written into its own temporary folder, where the
 * daemon also listens, and reads the bus address the daemon prints as its first output line. A
 * step that goes wrong leaves a reason in m_failure and ends the constructor early. The destructor
 * terminates the daemon and kills it if it has not ended within 10 s.
 */
#include "support/SessionBus.h"

#include <QDeadlineTimer>
#include <QFile>

namespace {

const char *const Configuration =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

SessionBus::SessionBus()
{
    const QString configuration = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(configuration);
    // The %1 in the configuration becomes the temporary folder's path, so the listening socket
    // lies inside that folder.
    if (!m_folder.isValid() || !file.open(QIODevice::WriteOnly)
        || file.write(QString::fromLatin1(Configuration).arg(m_folder.path()).toUtf8()) < 0) {
        m_failure = QStringLiteral("the session bus's configuration could not be written");
        return;
    }
    file.close();
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + configuration, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(10000)) {
        m_failure = QStringLiteral("dbus-daemon could not be started: ") + m_daemon.errorString();
        return;
    }
    QByteArray printed;
    const QDeadlineTimer deadline(15000);
    // Output can arrive in pieces, so reading goes on until a whole line has come, 15 s have
    // passed or the daemon has ended.
    while (!printed.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(200);
        printed += m_daemon.readAllStandardOutput();
    }
    // Only the text before the first newline, trimmed, is taken as the address; if it is empty,
    // the daemon's error output is kept as the reason.
    m_address = QString::fromUtf8(printed.left(printed.indexOf('\n'))).trimmed();
    if (m_address.isEmpty())
        m_failure = QStringLiteral("dbus-daemon did not say where it listens: ")
            + QString::fromUtf8(m_daemon.readAllStandardError());
}

SessionBus::~SessionBus()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(10000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}
