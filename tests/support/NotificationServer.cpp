/*
 * Runs a fake notification service and a LauncherEntry listener on a named connection of its own
 * to the given bus. The constructor connects, subscribes to Update signals from any sender, and,
 * unless serve is UpdatesOnly, exports its slots at /org/freedesktop/Notifications and claims the
 * service name. The first step that fails sets m_failure and skips the rest. Notify and onUpdate
 * append to the public lists as calls arrive through the event loop.
 */
#include "support/NotificationServer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUuid>

// A fresh UUID in the connection name gives each server its own connection, which the destructor
// closes by that name without touching other connections.
NotificationServer::NotificationServer(const QString &busAddress, Serve serve)
    : m_connectionName(QStringLiteral("notification-server-") + QUuid::createUuid().toString(QUuid::Id128))
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
    // Started before anything else, so update times count from construction.
    m_clock.start();
    if (!m_bus.isConnected()) {
        m_failure =
            QStringLiteral("the notification server could not reach the bus: ") + m_bus.lastError().message();
        return;
    }
    // Empty service and path match the signal from any sender and any object.
    if (!m_bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                       QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap)))) {
        m_failure = QStringLiteral("the listener for LauncherEntry could not subscribe");
        return;
    }
    if (serve == Serve::UpdatesOnly)
        return;
    if (!m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots)
        || !m_bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
        m_failure =
            QStringLiteral("the notification server could not take its name: ") + m_bus.lastError().message();
}

NotificationServer::~NotificationServer()
{
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

uint NotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                const QString &summary, const QString &body, const QStringList &actions,
                                const QVariantMap &hints, int)
{
    // A nonzero replacesId is answered with that same id and still recorded as a new entry;
    // otherwise ids count up from 1.
    const uint id = replacesId != 0 ? replacesId : ++m_lastId;
    notifications.append({id, appName, replacesId, appIcon, summary, body, actions, hints});
    return id;
}

QStringList NotificationServer::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
}

// Closing is accepted and ignored; nothing is removed from notifications.
void NotificationServer::CloseNotification(uint) { }

QString NotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test notification server");
}

void NotificationServer::invokeDefaultAction(uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    // ActionInvoked carries the notification id and the action key "default".
    signal << id << QStringLiteral("default");
    m_bus.send(signal);
}

void NotificationServer::onUpdate(const QString &appUri, const QVariantMap &properties)
{
    // A missing property reads as 0 for progress and false for visibility.
    updates.append({m_clock.elapsed(), appUri, properties.value(QStringLiteral("progress")).toDouble(),
                    properties.value(QStringLiteral("progress-visible")).toBool()});
}
