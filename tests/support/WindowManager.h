#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A window manager of the test's own (openbox) on a display of the test's own, as a desktop runs
// one: it maps, minimizes, restores and activates windows when asked the standard way (EWMH, as
// xdotool asks). A window that opens by itself is not given the focus. It reads no configuration of the
// person running the tests and is stopped with this object.
class WindowManager
{
public:
    explicit WindowManager(const QString &display);
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    bool isRunning() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

private:
    QTemporaryDir m_config;
    QProcess m_manager;
    QString m_failure;
};
