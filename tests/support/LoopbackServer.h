#pragma once

#include <QByteArray>
#include <QString>

#include <poll.h>

#include <atomic>
#include <thread>

// A bare TCP server on 127.0.0.1, on a port of the system's choosing, that takes one connection at
// a time on a thread of its own and hands it to serve(). Everything it waits for also ends when the
// server stops, so stop() never waits on a peer.
class LoopbackServer
{
public:
    LoopbackServer() = default;
    virtual ~LoopbackServer(); // a subclass calls stop() in its own destructor
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // Binds and starts serving; connections are accepted from the moment it returns true.
    bool start();
    // Stops serving and waits for the server's thread; safe to call more than once.
    void stop();
    int port() const { return m_port; }
    QString host() const; // "127.0.0.1:<port>"
    QString url(const QString &path = QStringLiteral("/")) const;

protected:
    // Answers one connection; the connection is closed after it returns.
    virtual void serve(int connection) = 0;

    // True once fd has one of events (or an error or hang-up), false when the time ran out or the
    // server stops. timeoutMs -1: no limit.
    bool waitFor(int fd, short events, int timeoutMs = -1) const;
    // poll() on these and on the server's stop: the count of descriptors ready, 0 when the time ran
    // out, -1 when the server stops.
    int pollOrStop(pollfd *fds, int count, int timeoutMs = -1) const;
    // Sends all of it; false when the peer went or the server stops.
    bool sendAll(int fd, const char *data, qsizetype size) const;
    // Reads a request's head (up to the empty line, at most 64 KiB); empty when none came in time.
    QByteArray readHead(int fd, int timeoutMs = 5000) const;
    // Ends the connection with a reset instead of an orderly close.
    static void resetOnClose(int fd);

private:
    void acceptLoop();

    int m_listener = -1;
    int m_wakePipe[2] = {-1, -1};
    int m_port = -1;
    std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens now (bound once by the system, then released), for a
// peer that cannot be told to take port 0; another process may take it before the peer does.
int freeLoopbackPort();

// The value of a header field in a request's or answer's head (any letter case); empty when absent.
QByteArray headerValue(const QByteArray &head, const QByteArray &name);
