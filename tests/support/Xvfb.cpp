/*
 * Starts Xvfb with -displayfd so the server picks a free display itself. The constructor then
 * reads the number Xvfb writes on a pipe, ended by a newline, and builds the display name from it,
 * such as ":3". Failures are left in m_failure. The destructor terminates the server and kills it
 * if it has not ended within 10 s.
 */
#include "support/Xvfb.h"

#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

Xvfb::Xvfb()
{
    // -displayfd: the server chooses a free display and writes its number on this descriptor.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_failure = QStringLiteral("no pipe for Xvfb");
        return;
    }
    const int writeEnd = fds[1];
    // Both pipe ends are close-on-exec; the child clears that flag on the write end alone, so Xvfb
    // inherits the write end but not the read end.
    m_server.setChildProcessModifier([writeEnd] { ::fcntl(writeEnd, F_SETFD, 0); });
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QString::number(writeEnd), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    ::close(writeEnd);
    if (!m_server.waitForStarted(10000)) {
        m_failure = QStringLiteral("Xvfb could not be started: ") + m_server.errorString();
        ::close(fds[0]);
        return;
    }
    QByteArray number;
    const QDeadlineTimer deadline(20000);
    // The parent has already closed its own write end, so read returns end of file if Xvfb exits
    // without writing a number.
    while (!deadline.hasExpired() && !number.endsWith('\n')) {
        pollfd fd {fds[0], POLLIN, 0};
        // poll waits at most the time left on the deadline, and never less than 1 ms; a timeout, a
        // poll error or a failed read ends the loop without a newline.
        if (::poll(&fd, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            break;
        char byte;
        if (::read(fds[0], &byte, 1) != 1)
            break;
        number += byte;
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        m_failure = QStringLiteral("Xvfb did not say which display it took");
        return;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

Xvfb::~Xvfb()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(10000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}
