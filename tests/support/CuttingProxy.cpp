/*
 * Relays TCP traffic between a client and a server on loopback while recording each connection's
 * request head and the first line of its answer. serve() opens a connection to the real server for
 * each client connection the base class hands over, and adds an empty record for it. It then polls
 * both sockets and calls relay() for each readable side. relay() captures what it sees under
 * m_mutex, which the accessor methods also lock. It truncates the server's stream at m_cutAfter on
 * the one connection that crosses it.
 */
#include "support/CuttingProxy.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

CuttingProxy::CuttingProxy(int serverPort, qint64 cutAfter)
    : m_serverPort(serverPort)
    , m_cutAfter(cutAfter)
{ }

CuttingProxy::~CuttingProxy()
{
    stop();
}

QList<QByteArray> CuttingProxy::requestHeads() const
{
    // Returns a copy under the lock, because the relay thread may be appending at the same time.
    std::lock_guard lock(m_mutex);
    return m_requestHeads;
}

QList<QByteArray> CuttingProxy::answerLines() const
{
    std::lock_guard lock(m_mutex);
    return m_answerLines;
}

bool CuttingProxy::hasCut() const
{
    std::lock_guard lock(m_mutex);
    return m_cut;
}

void CuttingProxy::serve(int connection)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(m_serverPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        {
            std::lock_guard lock(m_mutex);
            // Each connection gets its record before any byte flows, so relay() can always write
            // to last().
            m_requestHeads.append(QByteArray());
            m_answerLines.append(QByteArray());
        }
        // Counts only the server-to-client bytes actually forwarded on this connection; the cut is
        // measured against it.
        qint64 answered = 0;
        for (bool open = true; open;) {
            pollfd fds[2] = {{connection, POLLIN, 0}, {server, POLLIN, 0}};
            // A stop of the server ends the relay at once.
            if (pollOrStop(fds, 2) < 0)
                break;
            if (fds[0].revents)
                open = relay(connection, server, false, answered);
            // Skips the server side when the client side has already ended the relay in this
            // round.
            if (open && fds[1].revents)
                open = relay(server, connection, true, answered);
        }
    }
    ::close(server);
}

bool CuttingProxy::relay(int from, int to, bool fromServer, qint64 &answered)
{
    char buffer[64 * 1024];
    const ssize_t got = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
    // Nothing readable right now is not an end; 0 (orderly close) or any other error ends the
    // relay.
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (got <= 0)
        return false;
    qint64 passed = got;
    {
        std::lock_guard lock(m_mutex);
        QByteArray &seen = fromServer ? m_answerLines.last() : m_requestHeads.last();
        // Request data is captured up to 8192 bytes. Answer data is captured until its first
        // newline, and then only the part before that newline is kept.
        if (seen.size() < 8192 && !(fromServer && seen.contains('\n')))
            seen += QByteArray(buffer, qMin<qsizetype>(got, 8192 - seen.size()));
        if (fromServer && seen.contains('\n'))
            seen.truncate(seen.indexOf('\n'));
        // Cuts only once in the proxy's life. Example: m_cutAfter 1000, answered 900, got 300:
        // passed becomes 100, the relay returns false, and both sockets close.
        if (fromServer && !m_cut && answered + got > m_cutAfter) {
            passed = m_cutAfter - answered;
            m_cut = true;
        }
    }
    if (!sendAll(to, buffer, passed))
        return false;
    answered += fromServer ? passed : 0;
    // False after a cut, since fewer bytes were forwarded than were read.
    return passed == got;
}
