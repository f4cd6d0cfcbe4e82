#pragma once

#include "support/LoopbackServer.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <mutex>

// An HTTP/1.1 file server in miniature for the tests of transfers that resume: it serves one body
// at any path (one request a connection), answers "Range: bytes=N-" with a 206 as a file server
// does (only while "If-Range" names the body it holds), and ends a connection where a test tells it.
//
//     RangeServer server({{body, "\"v1\"", {}}}, {RangeServer::cutAt(1000), RangeServer::whole()});
//
// serves the first request up to byte 1000 of the body and then closes the connection; every
// request after it is served in full (the last plan serves the rest).
class RangeServer : public LoopbackServer
{
public:
    // A body the server may hold, and the validators it names for it (empty: not named).
    struct Version
    {
        QByteArray body;
        QByteArray etag;
        QByteArray lastModified;
    };
    enum class Cut { Close, Reset, Stall };
    // How one request is answered.
    struct Plan
    {
        int version = 0; // the body the server holds from this request on
        qint64 cutAt = -1; // the connection ends when the body has been sent up to this byte (-1: never)
        Cut cut = Cut::Close; // how it ends there; a stall holds it open, silent, until the client goes
        QByteArray contentRange; // a 206 names this Content-Range instead of its own
        int status = 0; // answered with this status and an empty body instead (0: none)
        bool ignoresIfRange = false; // a faulty server: a range is answered whatever If-Range names
    };
    // The plans by name.
    static Plan whole(int version = 0);
    static Plan cutAt(qint64 byte, Cut cut = Cut::Close, int version = 0);
    static Plan withContentRange(QByteArray contentRange);
    static Plan withStatus(int status);
    static Plan ignoringIfRange(int version);

    // What one request asked.
    struct Request
    {
        QByteArray range;
        QByteArray ifRange;
        std::chrono::steady_clock::time_point at; // when its head was in
        QByteArray acceptEncoding;
    };

    RangeServer(QList<Version> versions, QList<Plan> plans, bool acceptRanges = true);
    ~RangeServer() override;

    QList<Request> requests() const;
    // Every answer names this Content-Encoding (empty, as at first: none); before start().
    void setContentEncoding(QByteArray coding) { m_contentEncoding = std::move(coding); }

private:
    void serve(int connection) override;
    Plan planFor(qsizetype request) const;
    // Where a request's body starts: the range's first byte when it is served as a 206, else 0.
    qint64 rangeStart(const Request &request, const Version &version, const Plan &plan) const;
    void end(int connection, Cut cut) const;

    const QList<Version> m_versions;
    const QList<Plan> m_plans;
    const bool m_acceptRanges;
    QByteArray m_contentEncoding;
    mutable std::mutex m_mutex;
    QList<Request> m_requests;
};
