#pragma once

#include "platform/Result.h"
#include "retrieval/SpoolFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// What one request has received: the status and headers of the latest response (after
// redirects, only the final one's remain), and the body. The body goes to memory for a page
// fetch, or to a temporary spool file for a download, so a large body does not stay in memory.
//
// A body that stopped early may be completed by later tries of the request. While one runs, its
// answer is read beside the held one: taken as a new whole body it replaces what was held; taken as
// the rest of the held body, the held answer's headers stay the response's, so that the joined body
// reads as one answer; not taken, the held answer is the response again.
class InetResponse
{
public:
    enum class Store { Memory, Spool };

    explicit InetResponse(Store store, QString spoolFolder = QString());
    Store store() const { return m_store; }
    const QString &spoolFolder() const { return m_spoolFolder; }

    // Creates the spool file.
    posix::Result<void> open();
    // Gives the spooled body's room back; nothing of the body can be read afterwards.
    void releaseBody();

    // One raw header line from libcurl, the status line and the empty closing line included.
    void addHeaderLine(const QByteArray &line);
    bool headersComplete() const { return m_answer.headersComplete; }
    int status() const { return m_answer.status; }
    QByteArray reason() const { return m_answer.reason; }
    // The final response's headers are complete and its status is one whose body is the thing
    // asked for (2xx, except a 206 part: no range is ever asked): what arrives now is the body.
    bool inBody() const { return m_answer.headersComplete && isWholeAnswer(m_answer.status); }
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

    // A later try begins: the answer received so far is held.
    void beginTry();
    // The try's answer is a new whole body: what was held is dropped, and its bytes with it.
    posix::Result<void> takeAsNewBody();
    // The try's answer is the rest of the held body: the held answer stays the response.
    void takeAsContinuation();
    // The try has ended: an answer it did not take leaves the held one the response.
    void endTry();
    // The held body is not to be joined to anything: its bytes are dropped, its headers stay.
    posix::Result<void> dropBody();
    // A try runs and its answer has not been taken (yet).
    bool isTrying() const { return m_held.has_value(); }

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
    // Gives the spool's room back up to the last whole step read out.
    void releaseReadOut();

    // The status line and header fields of one answer.
    struct Answer
    {
        int status = 0;
        QByteArray reason;
        bool headersComplete = false;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    Store m_store;
    Answer m_answer;
    std::optional<Answer> m_held; // while a later try's answer is read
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
    // The spool's room up to here has been given back (it was read out); a file system that cannot
    // do that is not asked again.
    qint64 m_releasedUpTo = 0;
    bool m_canRelease = true;
};

// The coding of an answer's body when it is not identity bytes ("gzip"), else empty.
QString foreignContentCoding(const InetResponse &answer);
