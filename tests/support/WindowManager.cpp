/*
 * Starts openbox on the given display with a minimal configuration kept in its own temporary
 * folder, and returns from the constructor only once openbox has announced itself on the root
 * window. HOME and the XDG folders of openbox point into that folder, and the session bus address
 * is taken out of its environment. Any failure is kept as text in m_failure. The destructor
 * terminates openbox and kills it if it has not ended within 10 s.
 */
#include "support/WindowManager.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace {

// Everything else as openbox's own defaults. A window that opens by itself does not take the
// focus, as on desktops that prevent focus stealing: what is active is what the test activated.
const char *const Configuration = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>no</focusNew></focus>
</openbox_config>
)";

// True once a window manager on the display has announced itself on the root window.
bool announced(const QString &display)
{
    // Asks xprop for the root window's _NET_SUPPORTING_WM_CHECK property; its output holds "window
    // id" only once a manager has set it. An xprop that does not finish within 5 s is killed and
    // counts as not announced.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-display"), display, QStringLiteral("-root"),
                 QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    if (!xprop.waitForFinished(5000)) {
        xprop.kill();
        xprop.waitForFinished(1000);
        return false;
    }
    return xprop.readAllStandardOutput().contains("window id");
}

} // namespace

WindowManager::WindowManager(const QString &display)
{
    if (!m_config.isValid()) {
        m_failure = QStringLiteral("no folder for the window manager's configuration");
        return;
    }
    const QString configuration = m_config.filePath(QStringLiteral("rc.xml"));
    QFile file(configuration);
    if (!file.open(QIODevice::WriteOnly) || file.write(Configuration) < 0) {
        m_failure = QStringLiteral("the window manager's configuration could not be written");
        return;
    }
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("HOME"), m_config.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_config.filePath(QStringLiteral("cache")));
    // This way openbox is not handed the bus address of the environment the tests run in.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_manager.setProcessEnvironment(environment);
    m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Standard output is discarded, while error output goes to the test's own stderr.
    m_manager.setStandardOutputFile(QProcess::nullDevice());
    m_manager.start(QStringLiteral("openbox"),
                    {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), configuration});
    if (!m_manager.waitForStarted(10000)) {
        m_failure = QStringLiteral("openbox could not be started: ") + m_manager.errorString();
        return;
    }
    const QDeadlineTimer deadline(20000);
    // Polls every 50 ms for at most 20 s, and gives up at once if openbox has exited.
    while (!announced(display)) {
        if (deadline.hasExpired() || m_manager.state() == QProcess::NotRunning) {
            m_failure = QStringLiteral("openbox did not take the display");
            return;
        }
        QThread::msleep(50);
    }
}

WindowManager::~WindowManager()
{
    if (m_manager.state() == QProcess::NotRunning)
        return;
    m_manager.terminate();
    if (!m_manager.waitForFinished(10000)) {
        m_manager.kill();
        m_manager.waitForFinished(5000);
    }
}
