#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

// Freedesktop notifications (org.freedesktop.Notifications on the session bus), sent without
// waiting for the server. Each carries the desktop entry's name, icon and id and a default action
// (clicking the notification) that calls `openFolder`. A notification with the key of an earlier
// one replaces it instead of adding another. Without a bus or a server the calls fail quietly;
// the first failure is written once to standard error.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    DesktopNotifications(QDBusConnection bus, std::function<void()> openFolder, QObject *parent = nullptr);

    enum class Kind { Finished, Failed };
    void notify(const QString &key, Kind kind, const QString &summary, const QString &body);

private slots:
    void onActionInvoked(uint id, const QString &action);

private:
    void logOnce(const QString &what);

    QDBusConnection m_bus;
    std::function<void()> m_openFolder;
    QHash<QString, uint> m_idByKey; // the server's id of the last notification of each key
    QSet<uint> m_ours;
    bool m_logged = false;
};
