#pragma once

#include "support/SessionBus.h"

#include <QProcess>
#include <QString>

#include <memory>

class QObject;
class QThread;
class Xvfb;

// An accessibility bus of the test's own, as a desktop with a screen reader offers one, apart
// from any session of the person running the tests: a dbus-daemon listening in a temporary
// folder that stands for both the session bus and the accessibility bus. On it this object answers
// for org.a11y.Bus (where the accessibility bus is, and that a screen reader is on), from a thread
// of its own so that it answers even while the test waits; and, when asked, the AT-SPI registry
// runs on it, through which a screen reader finds the programs. Every process stops with it.
//
// A program started with DBUS_SESSION_BUS_ADDRESS set to address() finds the bus as it finds a
// desktop's; Qt's AT-SPI bridge then connects to it.
class AccessibilityBus
{
public:
    enum class Registry { Start, Omit };
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    bool isRunning() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    QString address() const { return m_address; }

    // Answers for org.a11y.Bus and starts the registry if asked; needs the test's QCoreApplication.
    // False, having said why on standard error, when it could not.
    bool serve(Registry registry);

    // Points this process, and every process it starts, at the display (Qt's xcb platform) and at
    // the bus as the session bus (and at no other accessibility bus). False, having said why on
    // standard error, when the display or the bus is not running.
    bool exportWith(const Xvfb &display) const;

private:
    bool offer();
    bool startRegistry();

    SessionBus m_bus;
    QProcess m_registry;
    std::unique_ptr<QThread> m_serviceThread;
    std::unique_ptr<QObject> m_service; // lives in m_serviceThread while it runs
    QString m_address;
    QString m_failure;
};
