#pragma once

#include "platform/Result.h"
#include "retrieval/SpoolFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// What one request has received: the status and headers of the latest response (after
// redirects, only the final one's remain), and the body. The body goes to memory for a page
// fetch, or to a temporary spool file for a download, so a large body does not stay in memory.
class InetResponse
{
public:
    enum class Store { Memory, Spool };

    explicit InetResponse(Store store, QString spoolFolder = QString());

    // Creates the spool file.
    posix::Result<void> open();
    // Gives the spooled body's room back; nothing of the body can be read afterwards.
    void releaseBody();

    // One raw header line from libcurl, the status line and the empty closing line included.
    void addHeaderLine(const QByteArray &line);
    bool headersComplete() const { return m_headersComplete; }
    int status() const { return m_status; }
    QByteArray reason() const { return m_reason; }
    // The final response's headers are complete and its status is one whose body is the thing
    // asked for (2xx, except a 206 part: no range is ever asked): what arrives now is the body.
    bool inBody() const { return m_headersComplete && isWholeAnswer(m_status); }
    static bool isWholeAnswer(int status) { return status >= 200 && status < 300 && status != 206; }
    // The value of the first header of that name (any letter case); empty when absent.
    QString header(const QString &name) const;
    // Every value of the headers of that name, in order.
    QList<QByteArray> headerValues(const QByteArray &name) const;
    // The announced Content-Length, or -1.
    qint64 announcedLength() const;
    // Why the headers do not frame a body that can be trusted (Content-Length together with
    // chunked transfer coding, or two different Content-Lengths); empty when they do.
    QString framingProblem() const;

    // Appends body bytes; fails when the spool file cannot take them.
    posix::Result<void> addBody(const char *data, qint64 size);
    qint64 bodySize() const { return m_bodySize; }
    const QByteArray &memoryBody() const { return m_memory; }

    // Reading the spooled body back, from its start: at most max bytes per call.
    posix::Result<void> rewind();
    qint64 unread() const { return m_bodySize - m_readPosition; }
    // Fails when the spool file cannot be read.
    posix::Result<QByteArray> read(qint64 max);

private:
    Store m_store;
    int m_status = 0;
    QByteArray m_reason;
    bool m_headersComplete = false;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    QString m_spoolFolder;
    SpoolFile m_spool;
    QByteArray m_memory;
    qint64 m_bodySize = 0;
    qint64 m_readPosition = 0;
    // The spool is read back in large blocks and handed out in the small pieces asked for.
    QByteArray m_readAhead;
    qsizetype m_readAheadSize = 0; // bytes of the current block in m_readAhead
    qsizetype m_readAheadPosition = 0;
    QByteArray m_piece; // the last piece handed out
};
