/*
 * Wraps an accepted socket as an httplib stream: reads go through a 4096-byte buffer, writes go
 * straight to send, and each wait polls the socket together with the stop signal's descriptor. A
 * thread-local pointer, set and cleared by Scope, gives the Connection being served on this
 * thread. After takeOver the HTTP layer's writes are reported as done without sending and only
 * sendRaw reaches the client; the destructor ends with a shutdown or, after resetOnClose, a reset.
 */
#include "Connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace videoservice {

namespace {

thread_local Connection *t_current = nullptr;

// Leaves ip and port as they were when the address cannot be read or written numerically.
void addressOf(int socket, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    if ((peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length)) != 0)
        return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV)
        == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

} // namespace

Connection::Connection(int socket, const StopSignal &stop, Duration readTimeout, Duration writeTimeout)
    : m_socket(socket)
    , m_stop(stop)
    , m_readTimeout(readTimeout)
    , m_writeTimeout(writeTimeout)
{ }

Connection::~Connection()
{
    if (m_resetOnClose) {
        // A zero linger time makes close() abort the connection with a reset.
        const linger abort {1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else {
        ::shutdown(m_socket, SHUT_RDWR);
    }
    ::close(m_socket);
}

Connection *Connection::current()
{
    return t_current;
}

Connection::Scope::Scope(Connection &connection)
{
    t_current = &connection;
}

Connection::Scope::~Scope()
{
    t_current = nullptr;
}

Connection::Wait Connection::waitFor(short events, Duration timeout, short *returned) const
{
    // A fixed deadline keeps retries after EINTR from lengthening the whole wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{m_socket, events, 0}, {m_stop.descriptor(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollTimeout(deadline - std::chrono::steady_clock::now()));
        if (ready < 0 && errno == EINTR)
            continue;
        // The stop descriptor is checked first, so a stop wins even when the socket is ready too.
        if (fds[1].revents != 0)
            return Wait::Stopped;
        if (ready <= 0)
            return ready == 0 ? Wait::Timeout : Wait::Failed;
        if (returned)
            *returned = fds[0].revents;
        return Wait::Ready;
    }
}

bool Connection::waitForRequest(Duration timeout) const
{
    // Bytes already buffered count as a request that has started to arrive.
    return m_begin != m_end || waitFor(POLLIN, timeout) == Wait::Ready;
}

bool Connection::is_readable() const
{
    return m_begin != m_end || waitFor(POLLIN, m_readTimeout) == Wait::Ready;
}

bool Connection::is_writable() const
{
    if (m_takenOver)
        return true;
    short returned = 0;
    // An error or hang-up counts as not writable although poll reported the socket.
    return waitFor(POLLOUT, m_writeTimeout, &returned) == Wait::Ready
        && (returned & (POLLERR | POLLHUP)) == 0;
}

ssize_t Connection::read(char *ptr, size_t size)
{
    if (m_begin == m_end) {
        if (m_takenOver || waitFor(POLLIN, m_readTimeout) != Wait::Ready)
            return -1;
        ssize_t received;
        do {
            received = ::recv(m_socket, m_buffer.data(), m_buffer.size(), 0);
        } while (received < 0 && errno == EINTR);
        // Returns 0 when the client closed its side, and -1 for a timeout, a stop or an error.
        if (received <= 0)
            return received < 0 ? -1 : 0;
        m_begin = 0;
        m_end = static_cast<size_t>(received);
    }
    const size_t count = std::min(size, m_end - m_begin);
    std::memcpy(ptr, m_buffer.data() + m_begin, count);
    m_begin += count;
    return static_cast<ssize_t>(count);
}

ssize_t Connection::write(const char *ptr, size_t size)
{
    if (m_takenOver)
        return static_cast<ssize_t>(size);
    if (waitFor(POLLOUT, m_writeTimeout) != Wait::Ready)
        return -1;
    // A single send: fewer bytes than asked may go, and the count that went is returned;
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    ssize_t sent;
    do {
        sent = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? -1 : sent;
}

bool Connection::sendRaw(const char *data, size_t size)
{
    while (size > 0) {
        if (waitFor(POLLOUT, m_writeTimeout) != Wait::Ready)
            return false;
        const ssize_t sent = ::send(m_socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A send that moves no bytes ends the loop as a failure, so it cannot spin.
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void Connection::get_remote_ip_and_port(std::string &ip, int &port) const
{
    addressOf(m_socket, true, ip, port);
}

void Connection::get_local_ip_and_port(std::string &ip, int &port) const
{
    addressOf(m_socket, false, ip, port);
}

} // namespace videoservice
