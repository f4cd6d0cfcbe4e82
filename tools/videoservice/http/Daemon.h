#pragma once

#include "Address.h"
#include "Response.h"

#include "platform/Descriptor.h"
#include "platform/Result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

// The service's own small layer over GNU libmicrohttpd: an owned daemon on a listening socket of our
// own, owned responses, and handles for the connections it serves. Nothing outside this folder sees
// the library's types.
namespace videoservice::http {

// A handle to one open connection, valid from Handler::opened() to Handler::closed().
class Connection
{
public:
    explicit Connection(MHD_Connection *connection)
        : m_connection(connection)
    { }

    // Stops the library reading, writing and timing the connection until resume(). Only from
    // Handler::answer() or a BodySource's read() for this connection.
    void suspend() const;
    // Once after each suspend(), from any thread.
    void resume() const;
    // Shuts the socket down, so that the library closes the connection at its next look. Only while the
    // connection is open (the caller keeps that true, e.g. under the lock its closed() takes).
    void cut() const;
    // From now on the connection is closed after this long without any traffic (0: never).
    void setIdleTimeout(std::chrono::seconds timeout) const;
    Address client() const;
    Address local() const;
    // Bytes written into the socket so far (head and body), as the system counts them; 0 when unknown.
    std::uint64_t bytesWritten() const;
    // How far the client has taken what was sent: the bytes it acknowledged, and those still waiting in
    // the socket's send queue (both 0 when unknown).
    struct SendProgress
    {
        std::uint64_t acknowledged = 0;
        std::uint64_t queued = 0;
    };
    SendProgress sendProgress() const;

    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(m_connection); }
    friend bool operator==(Connection a, Connection b) { return a.m_connection == b.m_connection; }

private:
    int socket() const;

    MHD_Connection *m_connection;
};

// One request whose head has come, while the handler answers it.
class Request
{
public:
    Request(MHD_Connection *connection, std::string_view method, std::string_view path, std::string_view version,
            std::string_view target, bool targetCut)
        : m_connection(connection)
        , m_method(method)
        , m_path(path)
        , m_version(version)
        , m_target(target)
        , m_targetCut(targetCut)
    { }

    std::string_view method() const { return m_method; }
    // The path without the query, %XX decoded.
    std::string_view path() const { return m_path; }
    std::string_view version() const { return m_version; }
    // The request target as sent (path and query), at most DaemonSettings::targetKept bytes.
    std::string_view target() const { return m_target; }
    // True when the target was longer than what is kept.
    bool targetCut() const { return m_targetCut; }
    // The first header of that name, the letter case of names aside; the whole value as sent, a NUL
    // inside it included.
    std::optional<std::string_view> header(std::string_view name) const;
    std::vector<std::pair<std::string_view, std::string_view>> headers() const;
    Connection connection() const { return Connection(m_connection); }

private:
    MHD_Connection *m_connection;
    std::string_view m_method;
    std::string_view m_path;
    std::string_view m_version;
    std::string_view m_target;
    bool m_targetCut;
};

struct Answer
{
    Answer(unsigned status, Response response, std::string remark = {},
           std::function<void(bool complete)> onEnd = {})
        : status(status)
        , response(std::move(response))
        , remark(std::move(remark))
        , onEnd(std::move(onEnd))
    { }

    unsigned status;
    Response response;
    std::string remark; // the handler's own words for the log line, e.g. the fault answered
    // Called once the answer has ended: complete when all of it was sent (before Handler::ended()).
    std::function<void(bool complete)> onEnd;
    // The answer says "Connection: close": the connection ends after it.
    bool lastOnConnection = false;
};

// One request from its request line to the end of its answer, as the log tells it.
struct Exchange
{
    Address client;
    std::string method; // empty when the head never came complete
    std::string target; // as sent, at most DaemonSettings::targetKept bytes
    bool targetCut = false;
    unsigned status = 0; // the status sent; 0 when no answer was queued
    bool answeredByHandler = false; // false: the library answered (or nobody did)
    std::uint64_t headBytes = 0; // the size of the answer's status line and headers, as the layer reckons it
    std::uint64_t bodyBytes = 0; // body bytes sent (or handed to the system)
    std::optional<std::uint64_t> announcedBytes; // the body's announced length (0 for HEAD and bodiless statuses)
    bool complete = false; // the whole answer was sent
    bool timedOut = false; // the library ended it at its time-out
    std::uintptr_t connection = 0; // Connection::id() of its connection
    std::string remark;
};

// What the daemon asks of the program, from the library's threads. None of it may block for long.
class Handler
{
public:
    virtual ~Handler() = default;
    // Whether to take a connection from `client` at all (false: it is closed at once).
    virtual bool admit(const Address &client) = 0;
    virtual void opened(Connection connection) = 0;
    virtual void closed(Connection connection) = 0;
    // The answer to a request whose head has come.
    virtual Answer answer(const Request &request) = 0;
    // The request has ended, answered or not.
    virtual void ended(const Exchange &exchange) = 0;
};

struct DaemonSettings
{
    // The listening socket (see listenOn()); the daemon owns it from then on.
    posix::Descriptor listening;
    // A small pool of threads, each with its own epoll set; a slow client holds a connection slot,
    // never a thread. Or, for peers whose handlers block: a thread for each connection.
    enum class Threads { Pool, OnePerConnection };
    Threads threads = Threads::Pool;
    unsigned poolSize = 2;
    // The memory each connection may use for its request and the head of its answer (0: the
    // library's default). A request line or head beyond it is refused by the library.
    std::size_t connectionMemory = 0;
    // Connections open at once, in all (0: the library's default); more are closed at once.
    unsigned connectionLimit = 0;
    // A connection without any traffic for this long is closed (0: never).
    std::chrono::seconds idleTimeout {0};
    // How much of a request target each exchange keeps.
    std::size_t targetKept = 8192;
    // Every answer says "Connection: close", so that a connection serves one request and never idles
    // between requests.
    bool oneRequestPerConnection = false;
    // Otherwise connections persist (HTTP/1.1 keep-alive) for at most this many requests (0: no bound);
    // the answer to the last says "Connection: close".
    unsigned requestsPerConnection = 0;
    // The library's own messages (empty: not asked for).
    std::function<void(const std::string &message)> libraryMessage;
};

class Daemon
{
public:
    // Starts serving on the settings' listening socket; `handler` must outlive the daemon.
    static posix::Result<std::unique_ptr<Daemon>> start(DaemonSettings settings, Handler &handler);
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Closes every connection and ends the library's threads (once; the destructor does it too). Every
    // suspended connection must have been resumed first.
    void stop();

    // The parts the library's callbacks reach.
    struct Context;

private:
    Daemon() = default;

    std::unique_ptr<Context> m_context;
    MHD_Daemon *m_daemon = nullptr;
};

} // namespace videoservice::http
