#pragma once

#include "support/LoopbackServer.h"

#include <QByteArray>
#include <QList>

#include <mutex>

// A TCP relay of a test's own between a client and a server on 127.0.0.1: everything is passed on
// both ways, except that the first connection whose answer goes past cutAfter bytes (its head
// included) is cut there, both sides closed at once. Connections are relayed one at a time.
class CuttingProxy : public LoopbackServer
{
public:
    CuttingProxy(int serverPort, qint64 cutAfter);
    ~CuttingProxy() override;

    // For each connection so far: the start of what the client sent (its request's head) and the
    // first line of the server's answer.
    QList<QByteArray> requestHeads() const;
    QList<QByteArray> answerLines() const;
    bool hasCut() const;

private:
    void serve(int connection) override;
    // Relays what one side has; false when that side or the other is gone, or the cut was made.
    bool relay(int from, int to, bool fromServer, qint64 &answered);

    const int m_serverPort;
    const qint64 m_cutAfter;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requestHeads;
    QList<QByteArray> m_answerLines;
    bool m_cut = false;
};
