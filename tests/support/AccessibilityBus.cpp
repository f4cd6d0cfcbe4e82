/*
 * Provides a private D-Bus bus for accessibility tests: it starts a SessionBus, answers
 * org.a11y.Bus and org.a11y.Status on it from a thread of its own, and can start the AT-SPI
 * registry daemon against it. The constructor records the bus address or its failure. serve() then
 * offers the adaptors and, if asked, starts the registry. exportWith() points the environment at
 * that bus. Every step that fails leaves its reason in m_failure, which isRunning() tests, and the
 * destructor tears down the service thread before stopping the registry.
 */
#include "support/AccessibilityBus.h"

#include "support/Xvfb.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <cstdio>

// org.a11y.Bus: where the accessibility bus is.
class AccessibilityBusAddress : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")
public:
    // The address is fixed at construction; GetAddress() hands the same string to every caller.
    AccessibilityBusAddress(QObject *parent, const QString &address)
        : QDBusAbstractAdaptor(parent)
        , m_address(address)
    { }
public slots:
    // Exported as the D-Bus method GetAddress, because it is a public slot on an adaptor.
    QString GetAddress() const { return m_address; }

private:
    QString m_address;
};

// org.a11y.Status: a screen reader is on.
class AccessibilityStatus : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ enabled)
    Q_PROPERTY(bool ScreenReaderEnabled READ enabled)
public:
    explicit AccessibilityStatus(QObject *parent)
        : QDBusAbstractAdaptor(parent)
    { }
    // Always true, and it backs both exported properties, so every client is told a screen reader
    // is on.
    bool enabled() const { return true; }
};

namespace {

// Searched in order by startRegistry(); when both exist the later entry is the one used, because
// that loop does not stop at the first match.
const char *const RegistryPrograms[] = {
    "/usr/libexec/at-spi2-registryd",
    "/usr/lib/at-spi2-core/at-spi2-registryd",
};

// Each name identifies a separate named QDBusConnection, so the service's connection and the
// short-lived watch connection never share one socket.
const char *const ServiceConnection = "quendal-test-a11y-service";
const char *const WatchConnection = "quendal-test-a11y-watch";

// Asks politely first and escalates: SIGTERM with ten seconds to exit, then SIGKILL with five
// more; a process that never ran is left alone.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Polls every 50 ms, for at most 15 seconds, until `name` is owned on the bus at `address`; it
// gives up early if the bus connection drops or `owner` stops running, so a crashed daemon does
// not cost the whole timeout.
bool waitForName(const QString &address, const QString &name, const QProcess &owner)
{
    bool found = false;
    {
        // The QDBusConnection lives in this inner scope so that it is destroyed before
        // disconnectFromBus() below drops the named connection.
        QDBusConnection bus = QDBusConnection::connectToBus(address, QLatin1String(WatchConnection));
        const QDeadlineTimer deadline(15000);
        while (bus.isConnected() && !deadline.hasExpired() && owner.state() == QProcess::Running) {
            if (bus.interface()->isServiceRegistered(name)) {
                found = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    QDBusConnection::disconnectFromBus(QLatin1String(WatchConnection));
    return found;
}

} // namespace

AccessibilityBus::AccessibilityBus()
{
    // The bus itself starts no service on demand, so every process on it is one this object
    // started or one a test started itself.
    if (!m_bus.isRunning()) {
        // Taking the bus's failure makes isRunning() false, so serve() and exportWith() refuse to
        // go on.
        m_failure = m_bus.failure();
        return;
    }
    m_address = m_bus.address();
}

AccessibilityBus::~AccessibilityBus()
{
    // Only set once offer() has run, whether or not registration succeeded, so a failed offer()
    // still has its thread stopped here.
    if (m_serviceThread) {
        // The connection that dispatches to m_service is dropped first, so no call reaches the
        // object while its thread is winding down.
        QDBusConnection::disconnectFromBus(QLatin1String(ServiceConnection));
        m_serviceThread->quit();
        m_serviceThread->wait();
        m_service.reset(); // its thread has ended: nothing else can reach it
    }
    // The registry is stopped last, after the service that told it where the bus is has gone.
    stop(m_registry);
}

bool AccessibilityBus::serve(Registry registry)
{
    // Short-circuit order matters: nothing is offered on a bus that is not running, and the
    // registry starts only once org.a11y.Bus answers. With Registry::Omit only the adaptors are
    // served.
    const bool served = isRunning() && offer() && (registry == Registry::Omit || startRegistry());
    if (!served)
        std::fprintf(stderr, "%s\n", qPrintable(m_failure));
    return served;
}

bool AccessibilityBus::offer()
{
    m_serviceThread = std::make_unique<QThread>();
    m_service = std::make_unique<QObject>();
    QObject *service = m_service.get();
    // Both adaptors are children of `service`, so they move to the service thread with it and are
    // freed with it.
    new AccessibilityBusAddress(service, m_address);
    new AccessibilityStatus(service);
    // After the move, D-Bus calls to the adaptors are handled on m_serviceThread and not on the
    // test's thread, so they are answered even while the test blocks.
    service->moveToThread(m_serviceThread.get());
    m_serviceThread->start();
    // ExportAdaptors publishes both adaptor interfaces at /org/a11y/bus; the well-known name is
    // claimed only if that registration worked.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QLatin1String(ServiceConnection));
    if (!bus.registerObject(QStringLiteral("/org/a11y/bus"), service, QDBusConnection::ExportAdaptors)
        || !bus.registerService(QStringLiteral("org.a11y.Bus"))) {
        m_failure = QStringLiteral("org.a11y.Bus could not be offered on the test's bus: ")
            + bus.lastError().message();
        return false;
    }
    return true;
}

bool AccessibilityBus::startRegistry()
{
    QString program;
    for (const char *candidate : RegistryPrograms) {
        if (QFile::exists(QLatin1String(candidate)))
            program = QLatin1String(candidate);
    }
    if (program.isEmpty()) {
        m_failure = QStringLiteral("at-spi2-registryd is not installed (at-spi2-core)");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The registry gets the test bus both as its accessibility bus and as its session bus, so it
    // uses none of the user's buses.
    environment.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_registry.setProcessEnvironment(environment);
    // The daemon's output goes straight to the test's own stdout and stderr.
    m_registry.setProcessChannelMode(QProcess::ForwardedChannels);
    m_registry.start(program, {});
    if (!m_registry.waitForStarted(10000)) {
        m_failure = QStringLiteral("at-spi2-registryd could not be started: ") + m_registry.errorString();
        return false;
    }
    // A started process is not enough: success waits until the daemon owns
    // org.a11y.atspi.Registry, which is the name clients look up.
    if (!waitForName(m_address, QStringLiteral("org.a11y.atspi.Registry"), m_registry)) {
        m_failure = QStringLiteral("at-spi2-registryd did not take its name on the bus");
        return false;
    }
    return true;
}

bool AccessibilityBus::exportWith(const Xvfb &display) const
{
    if (!display.isRunning() || !isRunning()) {
        // When both are down, the display's failure is the one reported.
        std::fprintf(stderr, "%s\n", qPrintable(display.isRunning() ? failure() : display.failure()));
        return false;
    }
    qputenv("DISPLAY", display.display().toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    // Removing any inherited AT_SPI_BUS_ADDRESS leaves the session bus set above as the only way
    // this process and its children find an accessibility bus.
    qunsetenv("AT_SPI_BUS_ADDRESS");
    return true;
}

#include "AccessibilityBus.moc"
