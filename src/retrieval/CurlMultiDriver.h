#pragma once

#include "platform/Result.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>

// Runs one libcurl easy handle at a time on a multi handle driven by the Qt event loop of the
// thread that owns the driver: one socket notifier per descriptor and direction that libcurl asks
// to watch, and one single-shot timer for libcurl's time-outs. Nothing runs between events, so a
// thread that waits in processEvents(WaitForMoreEvents) sleeps until the socket or the timer
// wakes it.
//
// libcurl is only ever called from the notifier and timer slots and from start()/stop(), never
// from inside its own callbacks: those only record what to watch and when to wake.
class CurlMultiDriver : public QObject
{
    Q_OBJECT
public:
    // Called once, from the event loop, when the transfer has ended; the handler may call stop().
    using DoneHandler = std::function<void(CURLcode)>;

    explicit CurlMultiDriver(QObject *parent = nullptr);
    ~CurlMultiDriver() override;

    // Adds the easy handle to a fresh multi handle; the transfer starts at the next event dispatch.
    // Fails with a description when libcurl refuses.
    posix::Result<void> start(CURL *easy, DoneHandler onDone);
    // Removes the easy handle, closes its connections, deletes the notifiers and the timer's
    // pending shot. Safe to call at any time, also when idle.
    void stop();
    bool isActive() const { return m_multi != nullptr; }

private:
    struct Watch
    {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    static int socketCallback(CURL *easy, curl_socket_t socket, int what, void *driver, void *socketData);
    static int timerCallback(CURLM *multi, long timeoutMs, void *driver);

    void watch(curl_socket_t socket, int what);
    void setNotifier(std::unique_ptr<QSocketNotifier> &notifier, curl_socket_t socket,
                     QSocketNotifier::Type type, bool wanted);
    void onSocketActivity(QSocketDescriptor socket, QSocketNotifier::Type type);
    void onTimeout();
    void act(curl_socket_t socket, int events);

    CURLM *m_multi = nullptr;
    CURL *m_easy = nullptr;
    DoneHandler m_onDone;
    std::map<curl_socket_t, Watch> m_watches;
    QTimer m_timer;
};
