/*
 * Connects the test API of LocalHttpServer to the videoservice HTTP daemon. Routes is the daemon's
 * Handler: it admits every peer, looks requests up by path and turns each Reply into a daemon
 * Response. Streamed replies go through StreamSource. LocalHttpServer's own mutex, flag and
 * condition variable let pause() inside a route wake as soon as stop() runs. LocalRawServer is a
 * separate LoopbackServer that sends fixed bytes and, optionally, filler without end.
 */
#include "support/LocalHttpServer.h"

#include "videoservice/http/Daemon.h"
#include "videoservice/http/ListeningSocket.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char *localHost = "127.0.0.1";

QString localUrl(int port, const QString &path)
{
    return QStringLiteral("http://%1:%2%3").arg(QLatin1String(localHost)).arg(port).arg(path);
}

} // namespace

// The server's side of the HTTP daemon: the routes, and the daemon once started.
class LocalHttpServer::Routes final : public videoservice::http::Handler
{
public:
    std::map<std::string, Route> routes;
    std::unique_ptr<videoservice::http::Daemon> daemon;

    // Every peer is accepted, and connection events are ignored.
    bool admit(const videoservice::http::Address &) override { return true; }
    void opened(videoservice::http::Connection) override { }
    void closed(videoservice::http::Connection) override { }
    void ended(const videoservice::http::Exchange &) override { }
    videoservice::http::Answer answer(const videoservice::http::Request &request) override;
};

namespace {

class StreamSource final : public videoservice::http::BodySource
{
public:
    explicit StreamSource(LocalHttpServer::Stream stream)
        : m_stream(std::move(stream))
    { }
    // Translates the test's Stream results: End passes through, a positive count is returned as
    // is, and anything else (Cut, 0, other negatives) becomes the source's Cut.
    std::ptrdiff_t read(std::uint64_t position, char *buffer, std::size_t size) override
    {
        const std::ptrdiff_t got = m_stream(position, buffer, size);
        if (got == LocalHttpServer::End)
            return End;
        return got > 0 ? got : Cut;
    }

private:
    LocalHttpServer::Stream m_stream;
};

// Consumes `reply.stream` when there is one. The body is ignored in that case, and the stream has
// no length when `reply.length` is empty. Headers are added after the response is built, in the
// order given.
videoservice::http::Response responseFor(LocalHttpServer::Reply &reply)
{
    using videoservice::http::Response;
    posix::Result<Response> response = reply.stream
        ? Response::stream(reply.length, std::make_unique<StreamSource>(std::move(reply.stream)), 64 * 1024)
        : Response::text(std::string_view(reply.body.constData(), std::size_t(reply.body.size())));
    // A response that cannot be built throws instead of sending a default answer.
    if (!response)
        throw std::runtime_error(response.failure().text);
    for (const auto &[name, value] : reply.headers)
        response->header(name, value);
    return std::move(*response);
}

} // namespace

videoservice::http::Answer LocalHttpServer::Routes::answer(const videoservice::http::Request &request)
{
    // The lookup uses only the decoded path, so the method and the query string play no part in
    // choosing a route.
    const auto route = routes.find(std::string(request.path()));
    Reply reply = route == routes.end() ? Reply::text("not found", "text/plain")
                                        : route->second({std::string(request.method()), std::string(request.path()),
                                                         std::string(request.target())});
    // The status is set here and not in the ternary, because Reply::text always leaves it at 200.
    if (route == routes.end())
        reply.status = 404;
    const unsigned status = unsigned(reply.status);
    // The ended callback is taken out before responseFor() consumes the rest of the reply.
    std::function<void(bool)> ended = std::move(reply.ended);
    return {status, responseFor(reply), {}, std::move(ended)};
}

LocalHttpServer::Reply LocalHttpServer::Reply::text(QByteArray body, const std::string &type)
{
    Reply reply;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", type);
    return reply;
}

LocalHttpServer::Reply LocalHttpServer::Reply::streamed(std::optional<std::uint64_t> length, const std::string &type,
                                                        Stream stream)
{
    Reply reply;
    reply.stream = std::move(stream);
    reply.length = length;
    reply.headers.emplace_back("Content-Type", type);
    return reply;
}

LocalHttpServer::Reply LocalHttpServer::Reply::redirect(const std::string &location, int status)
{
    // Building on text() makes the Content-Type header come before Location.
    Reply reply = text("moved", "text/plain");
    reply.status = status;
    reply.headers.emplace_back("Location", location);
    return reply;
}

LocalHttpServer::LocalHttpServer()
    : m_routes(std::make_unique<Routes>())
{ }

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

void LocalHttpServer::get(const std::string &path, Route route)
{
    // Registering the same path again replaces the earlier route.
    m_routes->routes[path] = std::move(route);
}

bool LocalHttpServer::start()
{
    // A second call on a running server does nothing and reports success; the port stays the same.
    if (m_routes->daemon)
        return true;
    posix::Result<videoservice::http::ListeningSocket> listening =
        videoservice::http::listenOn(localHost, 0, {64, 0});
    if (!listening)
        return false;
    videoservice::http::DaemonSettings settings;
    settings.listening = std::move(listening->socket);
    // One thread per connection lets a route block, for example in pause(), without holding up
    // other connections.
    settings.threads = videoservice::http::DaemonSettings::Threads::OnePerConnection;
    // Keep-alive connections that idle end soon, so that none outlives a test by long.
    settings.idleTimeout = std::chrono::seconds(2);
    posix::Result<std::unique_ptr<videoservice::http::Daemon>> daemon =
        videoservice::http::Daemon::start(std::move(settings), *m_routes);
    if (!daemon)
        return false;
    m_routes->daemon = std::move(*daemon);
    // The port the system chose when binding to port 0; it stays -1 if any step failed.
    m_port = listening->port;
    return true;
}

void LocalHttpServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // Setting the flag under the mutex means a pause() that has just checked the flag cannot
        // miss the notify below.
        m_stopping = true;
    }
    m_wake.notify_all();
    // Stops the daemon only if start() succeeded; m_stopping is set either way, so later pause()
    // calls return at once.
    if (m_routes->daemon)
        m_routes->daemon->stop();
}

QString LocalHttpServer::url(const QString &path) const
{
    return localUrl(m_port, path);
}

bool LocalHttpServer::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    // wait_for with a predicate returns true when stopping was seen, so the result is true only if
    // the whole duration passed.
    return !m_wake.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

LocalRawServer::LocalRawServer(QByteArray reply, Tail tail)
    : m_reply(std::move(reply))
    , m_tail(tail)
{ }

LocalRawServer::~LocalRawServer()
{
    stop();
}

void LocalRawServer::serve(int connection)
{
    // Waits up to a second for the client's request. At most 4096 bytes of it are read and then
    // discarded, so the reply goes out whether or not anything came.
    if (waitFor(connection, POLLIN, 1000)) {
        char request[4096];
        [[maybe_unused]] const ssize_t received = ::recv(connection, request, sizeof request, MSG_DONTWAIT);
    }
    if (!sendAll(connection, m_reply.constData(), m_reply.size()) || m_tail != Tail::Endless)
        return;
    // Filler is sent in 64 KiB pieces until a send fails or the server stops. m_tailBytes counts
    // what the kernel accepted, summed over connections.
    const QByteArray filler(64 * 1024, 'f');
    while (waitFor(connection, POLLOUT)) {
        const ssize_t n = ::send(connection, filler.constData(), size_t(filler.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        m_tailBytes += n;
    }
}
