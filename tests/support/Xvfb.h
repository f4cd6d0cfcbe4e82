#pragma once

#include <QProcess>
#include <QString>

// A virtual X server of the test's own, on a display number the server picks itself (so it never
// takes one that is in use), stopped with this object.
class Xvfb
{
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    bool isRunning() const { return !m_display.isEmpty(); }
    QString display() const { return m_display; } // e.g. ":3"
    QString failure() const { return m_failure; }

private:
    QProcess m_server;
    QString m_display;
    QString m_failure;
};
