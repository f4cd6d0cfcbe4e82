#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A small notification server of the test's own on a bus (org.freedesktop.Notifications, as a
// desktop's runs one), which records what it is asked to show; and a listener for the task bar's
// progress (com.canonical.Unity.LauncherEntry "Update" signals from anyone on the bus). It answers
// from the test's event loop, so the test must let events run (as a download's wait does).
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification
    {
        uint id;
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    struct Update
    {
        qint64 atMs; // since the listener started
        QString appUri;
        double progress;
        bool visible;
    };

    enum class Serve { Notifications, UpdatesOnly };
    NotificationServer(const QString &busAddress, Serve serve = Serve::Notifications);
    ~NotificationServer() override;

    bool isRunning() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

    QList<Notification> notifications;
    QList<Update> updates;

    // What the server sends when the user clicks the notification.
    void invokeDefaultAction(uint id);

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

private slots:
    void onUpdate(const QString &appUri, const QVariantMap &properties);

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    QElapsedTimer m_clock;
    uint m_lastId = 0;
    QString m_failure;
};
