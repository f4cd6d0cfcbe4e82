/*
 * Throttles task-bar progress and sends it as D-Bus signals. setProgress stores a pending value
 * and sends it at once if the last send is at least the interval old or the bar is full; otherwise
 * it arms a single-shot timer for the rest of the interval, and sendPending sends whatever is
 * pending then. clear drops the pending value and hides the bar.
 */
#include "app/LauncherEntry.h"

#include "app/BuildConfig.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <cstdio>

LauncherEntry::LauncherEntry(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, &LauncherEntry::sendPending);
}

void LauncherEntry::setProgress(double fraction)
{
    fraction = qBound(0.0, fraction, 1.0);
    // While the bar shows, a value equal to the newest one, pending or else sent, is dropped;
    // after a clear, m_visible is false, so even an equal value is sent.
    if (m_visible && fraction == (m_pending >= 0 ? m_pending : m_sent))
        return;
    m_pending = fraction;
    // Before the first send the timer is invalid, so the first value counts as due at once.
    const qint64 since = m_sinceSent.isValid() ? m_sinceSent.elapsed() : MinimumIntervalMs;
    // A full bar goes at once: it is the last value of its stage, often set just before the clear.
    if (since >= MinimumIntervalMs || fraction >= 1.0)
        sendPending();
    else if (!m_later.isActive())
        m_later.start(int(MinimumIntervalMs - since));
}

void LauncherEntry::clear()
{
    m_later.stop();
    m_pending = -1;
    if (m_visible)
        send(false, 0);
}

void LauncherEntry::sendPending()
{
    if (m_pending < 0)
        return;
    const double fraction = m_pending;
    m_pending = -1;
    send(true, fraction);
}

void LauncherEntry::send(bool visible, double fraction)
{
    m_visible = visible;
    // -1 after a hide never equals a bounded fraction, so the next value is always taken.
    m_sent = visible ? fraction : -1;
    m_sinceSent.start();
    if (!m_bus.isConnected()) {
        if (!m_logged)
            std::fprintf(stderr, "quendal: no task-bar progress: no session bus\n");
        m_logged = true;
        return;
    }
    QDBusMessage update = QDBusMessage::createSignal(QStringLiteral("/org/quendal/Quendal/LauncherEntry"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    const QVariantMap properties {
        {QStringLiteral("progress"), fraction},
        {QStringLiteral("progress-visible"), visible},
    };
    update << QStringLiteral("application://%1.desktop").arg(QLatin1String(BuildConfig::DesktopFileName))
           << properties;
    m_bus.send(update);
}
