#include "support/LocalHttpServer.h"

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

int boundLocalSocket(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

} // namespace

LocalHttpServer::LocalHttpServer()
{
    // Short keep-alive waits, so stop() does not linger on idle connections.
    m_server.set_keep_alive_timeout(1);
}

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

bool LocalHttpServer::start()
{
    if (m_thread.joinable())
        return true;
    m_port = m_server.bind_to_any_port(localHost);
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    return true;
}

void LocalHttpServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

QString LocalHttpServer::url(const QString &path) const
{
    return localUrl(m_port, path);
}

bool LocalHttpServer::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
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

bool LocalRawServer::start()
{
    if (m_thread.joinable())
        return true;
    m_listener = boundLocalSocket(&m_port);
    if (m_listener < 0 || ::listen(m_listener, 16) != 0 || ::pipe2(m_wakePipe, O_CLOEXEC) != 0)
        return false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void LocalRawServer::stop()
{
    if (m_thread.joinable()) {
        const char wake = 'x';
        [[maybe_unused]] const ssize_t written = ::write(m_wakePipe[1], &wake, 1);
        m_thread.join();
    }
    for (int *fd : {&m_listener, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

QString LocalRawServer::url(const QString &path) const
{
    return localUrl(m_port, path);
}

void LocalRawServer::serve()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            answer(connection);
            ::close(connection);
        }
    }
}

void LocalRawServer::answer(int connection)
{
    pollfd fd {connection, POLLIN, 0};
    if (::poll(&fd, 1, 1000) > 0) {
        char request[4096];
        [[maybe_unused]] const ssize_t received = ::recv(connection, request, sizeof request, 0);
    }
    qsizetype sent = 0;
    while (sent < m_reply.size()) {
        const ssize_t n =
            ::send(connection, m_reply.constData() + sent, size_t(m_reply.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
    if (m_tail == Tail::Endless)
        sendEndlessly(connection);
}

void LocalRawServer::sendEndlessly(int connection)
{
    const QByteArray filler(64 * 1024, 'f');
    for (;;) {
        pollfd fds[2] = {{connection, POLLOUT, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
            return;
        const ssize_t n = ::send(connection, filler.constData(), size_t(filler.size()), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        m_tailBytes += n;
    }
}

int unusedLocalPort()
{
    int port = -1;
    const int fd = boundLocalSocket(&port);
    if (fd < 0)
        return -1;
    ::close(fd);
    return port;
}
