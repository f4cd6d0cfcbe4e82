#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

// The program's progress on the task bar or dock: com.canonical.Unity.LauncherEntry "Update"
// signals for the desktop entry, the interface task managers and docks read. A few updates a
// second at most: a value set sooner is sent once the interval has passed (or with the next value
// set after it); a full bar is sent at once. Without a bus nothing is sent; that is written once to standard
// error.
class LauncherEntry : public QObject
{
public:
    static constexpr int MinimumIntervalMs = 250;

    explicit LauncherEntry(QDBusConnection bus, QObject *parent = nullptr);

    // Shows the bar at fraction (0 to 1).
    void setProgress(double fraction);
    // Takes the bar away, at once.
    void clear();

private:
    void sendPending();
    void send(bool visible, double fraction);

    QDBusConnection m_bus;
    QElapsedTimer m_sinceSent;
    QTimer m_later;
    double m_pending = -1; // a value not sent yet, or -1
    double m_sent = -1;
    bool m_visible = false;
    bool m_logged = false;
};
