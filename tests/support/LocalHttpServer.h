#pragma once

#include "support/LoopbackServer.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// An HTTP server on 127.0.0.1 with a port of the system's choosing, with a thread of its own for each
// connection (so that a route may block), for tests that need a real peer. Register routes first,
// then start():
//
//     LocalHttpServer server;
//     server.get("/page", [](const LocalHttpServer::Request &) {
//         return LocalHttpServer::Reply::text("hello", "text/plain");
//     });
//     ASSERT_TRUE(server.start());
//     inet.OpenURL(server.url("/page"));
//
// A route or stream that holds a connection open (a slow or stalled peer) should wait with pause(),
// which returns early once the server stops, so that stop() never waits for it.
class LocalHttpServer
{
public:
    struct Request
    {
        std::string method;
        std::string path; // without the query, %XX decoded
        std::string target; // as sent
    };

    // A body made piece by piece: puts up to `size` bytes of the body, from `offset` on, into `buffer` and
    // returns how many (> 0), or Cut to drop the connection there, or End to end a body of unknown length.
    using Stream = std::function<std::ptrdiff_t(std::uint64_t offset, char *buffer, std::size_t size)>;
    static constexpr std::ptrdiff_t End = -1;
    static constexpr std::ptrdiff_t Cut = -2;

    struct Reply
    {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        QByteArray body; // the body, unless there is a stream
        Stream stream;
        std::optional<std::uint64_t> length; // the stream's length; without one it is sent chunked
        // Called once the answer has ended; complete when all of it was sent (false: the client went,
        // the stream cut it, or the server stopped).
        std::function<void(bool complete)> ended;

        static Reply text(QByteArray body, const std::string &type);
        static Reply streamed(std::optional<std::uint64_t> length, const std::string &type, Stream stream);
        // A redirect to `location` with a short body.
        static Reply redirect(const std::string &location, int status = 302);
        Reply &header(std::string name, std::string value)
        {
            headers.emplace_back(std::move(name), std::move(value));
            return *this;
        }
    };
    using Route = std::function<Reply(const Request &)>;

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    // The answer to GET (and HEAD) of `path`; other paths are answered 404.
    void get(const std::string &path, Route route);
    // Binds and starts serving; connections are accepted from the moment it returns true.
    bool start();
    // Stops serving and waits for the server's threads; safe to call more than once.
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString &path = QStringLiteral("/")) const;

    // Sleeps for the given time; returns false at once when the server is stopping.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const { return m_stopping; }

private:
    class Routes;

    std::unique_ptr<Routes> m_routes;
    int m_port = -1;
    std::atomic<bool> m_stopping {false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

// A bare TCP server on 127.0.0.1 for peers that do not speak HTTP: every connection gets the
// given bytes as soon as the client has sent something (or after a second), and is then closed.
// An endless server goes on sending filler after them until the client goes (or the server stops),
// like a body that never ends.
class LocalRawServer final : public LoopbackServer
{
public:
    enum class Tail { None, Endless };
    explicit LocalRawServer(QByteArray reply, Tail tail = Tail::None);
    ~LocalRawServer() override;

    // Filler bytes the endless tail has sent, over all connections so far.
    qint64 tailBytesSent() const { return m_tailBytes; }

protected:
    void serve(int connection) override;

private:
    QByteArray m_reply;
    Tail m_tail;
    std::atomic<qint64> m_tailBytes {0};
};
