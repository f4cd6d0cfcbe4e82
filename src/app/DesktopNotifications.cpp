/*
 * Sends desktop notifications over D-Bus to the freedesktop notification service, and opens the
 * download folder when one is activated. Each notify is asynchronous. When the reply arrives, the
 * id the server returned is stored under the caller's key, so a later notify with the same key
 * passes that id and replaces the earlier notification. Ids from replies are kept in m_ours, and
 * the ActionInvoked handler acts only on those. Failures are written to standard error at most
 * once.
 */
#include "app/DesktopNotifications.h"

#include "app/BuildConfig.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <cstdio>

namespace {

const char *const Service = "org.freedesktop.Notifications";
const char *const Path = "/org/freedesktop/Notifications";
const char *const Interface = "org.freedesktop.Notifications";
// The name of the icon the package installs (and the desktop entry names).
const char *const IconName = "quendal";

QString categoryOf(DesktopNotifications::Kind kind)
{
    return kind == DesktopNotifications::Kind::Finished ? QStringLiteral("transfer.complete")
                                                        : QStringLiteral("transfer.error");
}

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, std::function<void()> openFolder,
                                           QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_openFolder(std::move(openFolder))
{
    // Without a connected bus nothing is subscribed, and notify then only logs.
    if (m_bus.isConnected())
        m_bus.connect(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface),
                      QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
}

void DesktopNotifications::notify(const QString &key, Kind kind, const QString &summary, const QString &body)
{
    if (!m_bus.isConnected()) {
        logOnce(QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(Path),
                                                       QLatin1String(Interface), QStringLiteral("Notify"));
    const QVariantMap hints {
        {QStringLiteral("desktop-entry"), QLatin1String(BuildConfig::DesktopFileName)},
        {QStringLiteral("category"), categoryOf(kind)},
    };
    // The summary is plain text everywhere; the body may be read as markup, so it is escaped.
    call << QLatin1String(BuildConfig::ApplicationTitle) << m_idByKey.value(key, 0u)
         << QLatin1String(IconName) << summary << body.toHtmlEscaped()
         << QStringList {QStringLiteral("default"), QStringLiteral("Open download folder")} << hints
         << qint32(-1);
    // The call does not block the interface. The watcher is parented to this object and deleted
    // once its reply arrives.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *done) {
        const QDBusPendingReply<uint> reply = *done;
        done->deleteLater();
        if (reply.isError()) {
            logOnce(reply.error().message());
            return;
        }
        // Until this reply arrives, another notify with the same key still passes the old id, or
        // 0.
        m_idByKey.insert(key, reply.value());
        m_ours.insert(reply.value());
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    // ActionInvoked is also emitted for other programs' notifications; the id check keeps to ours.
    if (action == QLatin1String("default") && m_ours.contains(id) && m_openFolder)
        m_openFolder();
}

void DesktopNotifications::logOnce(const QString &what)
{
    // After the first message, later failures are not written, whatever they say.
    if (m_logged)
        return;
    m_logged = true;
    std::fprintf(stderr, "quendal: no desktop notifications: %s\n", qPrintable(what));
}
