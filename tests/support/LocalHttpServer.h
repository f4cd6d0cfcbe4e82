#pragma once

#include <QByteArray>
#include <QString>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// An HTTP server on 127.0.0.1 with a port of the system's choosing, on its own thread, for tests
// that need a real peer. Register handlers on routes() first, then start():
//
//     LocalHttpServer server;
//     server.routes().Get("/page", [](const httplib::Request &, httplib::Response &res) {
//         res.set_content("hello", "text/plain");
//     });
//     ASSERT_TRUE(server.start());
//     inet.OpenURL(server.url("/page"));
//
// Handlers run on the server's worker threads. A handler that holds a connection open (a slow
// or stalled peer) should wait with pause(), which returns early once the server stops, so the
// destructor never waits for it.
class LocalHttpServer
{
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    httplib::Server &routes() { return m_server; }
    // Binds and starts serving; connections are accepted from the moment it returns true.
    bool start();
    // Stops serving and waits for the server thread; safe to call more than once.
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString &path = QStringLiteral("/")) const;

    // Sleeps for the given time; returns false at once when the server is stopping.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const { return m_stopping; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
    std::atomic<bool> m_stopping {false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

// A bare TCP server on 127.0.0.1 for peers that do not speak HTTP: every connection gets the
// given bytes as soon as the client has sent something (or after a second), and is then closed.
// An endless server goes on sending filler after them until the client goes (or the server stops),
// like a body that never ends.
class LocalRawServer
{
public:
    enum class Tail { None, Endless };
    explicit LocalRawServer(QByteArray reply, Tail tail = Tail::None);
    ~LocalRawServer();
    LocalRawServer(const LocalRawServer &) = delete;
    LocalRawServer &operator=(const LocalRawServer &) = delete;

    bool start();
    void stop();
    int port() const { return m_port; }
    QString url(const QString &path = QStringLiteral("/")) const;
    // Filler bytes the endless tail has sent, over all connections so far.
    qint64 tailBytesSent() const { return m_tailBytes; }

private:
    void serve();
    void answer(int connection);
    void sendEndlessly(int connection);

    QByteArray m_reply;
    Tail m_tail;
    std::atomic<qint64> m_tailBytes {0};
    int m_listener = -1;
    int m_wakePipe[2] = {-1, -1};
    int m_port = -1;
    std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens (bound once by the system, then released).
int unusedLocalPort();
