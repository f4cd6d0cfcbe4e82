/*
 * Runs a loopback TCP server whose thread accepts one connection at a time and passes it to the
 * subclass's serve(). A pipe written once by stop() is included in every poll through
 * pollOrStop(). Because that byte is never read, every later wait also returns at once, which is
 * how waitFor(), sendAll() and readHead() end when the server stops. The free functions give a
 * spare loopback port and parse header fields.
 */
#include "support/LoopbackServer.h"

#include <QList>

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing, which *port receives;
// -1 when that fails.
int boundLoopbackSocket(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose; getsockname() then reports which port it picked.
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

LoopbackServer::~LoopbackServer()
{
    stop();
}

bool LoopbackServer::start()
{
    // A running thread means start() already succeeded, so the listener and port are kept.
    if (m_thread.joinable())
        return true;
    m_listener = boundLoopbackSocket(&m_port);
    // On a partial failure the descriptors already opened are kept until stop() closes them.
    if (m_listener < 0 || ::listen(m_listener, 16) != 0 || ::pipe2(m_wakePipe, O_CLOEXEC) != 0)
        return false;
    m_thread = std::thread([this] { acceptLoop(); });
    return true;
}

void LoopbackServer::stop()
{
    if (m_thread.joinable()) {
        const char wake = 'x';
        // The byte stays unread in the pipe, so the accept loop and any wait inside serve() return
        // and the join can finish.
        [[maybe_unused]] const ssize_t written = ::write(m_wakePipe[1], &wake, 1);
        m_thread.join();
    }
    // Each descriptor is set back to -1 after closing, so a second stop(), such as the base
    // destructor after a subclass's, closes nothing twice.
    for (int *fd : {&m_listener, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

QString LoopbackServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString LoopbackServer::url(const QString &path) const
{
    return QStringLiteral("http://") + host() + path;
}

void LoopbackServer::acceptLoop()
{
    while (waitFor(m_listener, POLLIN)) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept does not end the loop; only a stop or a listener error does.
        if (connection < 0)
            continue;
        // serve() runs on this thread, so the next client waits in the backlog of 16 until this
        // one is closed.
        serve(connection);
        ::close(connection);
    }
}

int LoopbackServer::pollOrStop(pollfd *fds, int count, int timeoutMs) const
{
    pollfd all[8];
    // Only the first 7 descriptors are watched; the eighth slot is kept for the wake pipe.
    const int watched = qMin(count, 7);
    std::copy(fds, fds + watched, all);
    all[watched] = {m_wakePipe[0], POLLIN, 0};
    for (;;) {
        const int ready = ::poll(all, nfds_t(watched + 1), timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // A stop wins even when other descriptors are ready at the same time.
        if (ready < 0 || all[watched].revents)
            return -1;
        // The revents are copied back only on a real result, so callers read them only when the
        // return value is not negative.
        std::copy(all, all + watched, fds);
        return ready;
    }
}

bool LoopbackServer::waitFor(int fd, short events, int timeoutMs) const
{
    pollfd one {fd, events, 0};
    // POLLERR and POLLHUP also appear in revents, so a broken peer returns true here and shows up
    // at the next recv or send.
    return pollOrStop(&one, 1, timeoutMs) > 0 && one.revents != 0;
}

bool LoopbackServer::sendAll(int fd, const char *data, qsizetype size) const
{
    for (qsizetype sent = 0; sent < size;) {
        if (!waitFor(fd, POLLOUT))
            return false;
        // MSG_NOSIGNAL makes a closed peer produce an error instead of SIGPIPE, and MSG_DONTWAIT
        // keeps the waiting inside waitFor().
        const ssize_t n = ::send(fd, data + sent, size_t(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QByteArray LoopbackServer::readHead(int fd, int timeoutMs) const
{
    QByteArray head;
    // Bytes after the blank line that arrived in the same recv stay in the result, and a head that
    // reaches 64 KiB is returned even without a blank line.
    while (!head.contains("\r\n\r\n") && head.size() < 64 * 1024) {
        if (!waitFor(fd, POLLIN, timeoutMs))
            return {};
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return {};
        head.append(buffer, n);
    }
    return head;
}

int freeLoopbackPort()
{
    int port = -1;
    const int fd = boundLoopbackSocket(&port);
    if (fd < 0)
        return -1;
    ::close(fd);
    return port;
}

void LoopbackServer::resetOnClose(int fd)
{
    // A linger of zero seconds makes a later close() send RST and drop any unsent data.
    const linger immediately {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
}

QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 to skip the request or status line. Trimming removes the '\r' and spaces:
    // "Content-Length: 42\r" gives "42". The first matching line wins.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}
