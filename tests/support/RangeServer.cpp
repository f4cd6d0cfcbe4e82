/*
 * Answers each connection of the LoopbackServer with one scripted HTTP response. serve reads the
 * head, records the request under the mutex and picks the plan by the request's number. It builds
 * a 200, 206, 416 or planned-status answer, then sends the body from the range start up to the
 * plan's cut. At the cut, end closes, resets or stalls the connection. The mutex lets requests()
 * be read from another thread while connections are served.
 */
#include "support/RangeServer.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

RangeServer::RangeServer(QList<Version> versions, QList<Plan> plans, bool acceptRanges)
    : m_versions(std::move(versions))
    , m_plans(plans.isEmpty() ? QList<Plan> {whole()} : std::move(plans))
    , m_acceptRanges(acceptRanges)
{ }

RangeServer::Plan RangeServer::whole(int version)
{
    Plan plan;
    plan.version = version;
    return plan;
}

RangeServer::Plan RangeServer::cutAt(qint64 byte, Cut cut, int version)
{
    Plan plan = whole(version);
    plan.cutAt = byte;
    plan.cut = cut;
    return plan;
}

RangeServer::Plan RangeServer::withContentRange(QByteArray contentRange)
{
    Plan plan;
    plan.contentRange = std::move(contentRange);
    return plan;
}

RangeServer::Plan RangeServer::withStatus(int status)
{
    Plan plan;
    plan.status = status;
    return plan;
}

RangeServer::Plan RangeServer::ignoringIfRange(int version)
{
    Plan plan = whole(version);
    plan.ignoresIfRange = true;
    return plan;
}

RangeServer::~RangeServer()
{
    stop();
}

QList<RangeServer::Request> RangeServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

RangeServer::Plan RangeServer::planFor(qsizetype request) const
{
    // Requests past the plan list reuse the last plan: with two plans, requests 2, 3 and on follow
    // plan 1.
    return m_plans.at(qMin(request, m_plans.size() - 1));
}

qint64 RangeServer::rangeStart(const Request &request, const Version &version, const Plan &plan) const
{
    // Only open-ended "bytes=N-" ranges count; any other form, such as "bytes=0-99", is served
    // whole.
    if (!m_acceptRanges || !request.range.startsWith("bytes=") || !request.range.endsWith('-'))
        return 0;
    // If-Range must equal one of the two validators byte for byte for the range to be honoured.
    if (!plan.ignoresIfRange && !request.ifRange.isEmpty() && request.ifRange != version.etag
        && request.ifRange != version.lastModified)
        return 0; // another body than the one asked about: the whole of this one
    bool ok = false;
    // "bytes=1000-" gives "1000-" after mid(6) and "1000" after chopped(1); a number that does not
    // parse gives 0, which means a full answer.
    const qint64 first = request.range.mid(6).chopped(1).toLongLong(&ok);
    return ok ? first : 0;
}

void RangeServer::serve(int connection)
{
    const QByteArray head = readHead(connection);
    if (head.isEmpty())
        return;
    const Request request {headerValue(head, "Range"), headerValue(head, "If-Range"),
                           std::chrono::steady_clock::now(), headerValue(head, "Accept-Encoding")};
    qsizetype number = 0;
    {
        std::lock_guard lock(m_mutex);
        // The index is taken with the append under one lock, so requests served at the same time
        // still get distinct numbers.
        number = m_requests.size();
        m_requests.append(request);
    }
    const Plan plan = planFor(number);
    // plan.version must be a valid index into m_versions.
    const Version &version = m_versions.at(plan.version);
    const qint64 size = version.body.size();

    QByteArray answer;
    if (plan.status != 0) {
        answer = "HTTP/1.1 " + QByteArray::number(plan.status) + " Status of the test\r\nContent-Length: 0\r\n";
    } else {
        const qint64 start = rangeStart(request, version, plan);
        if (start > 0 && start >= size) {
            answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(size)
                + "\r\nContent-Length: 0\r\n";
        } else if (start > 0) {
            // The default for start 1000 of a 5000-byte body is "bytes 1000-4999/5000"; a planned
            // Content-Range replaces it, while Content-Length still counts from start.
            const QByteArray range = plan.contentRange.isEmpty()
                ? "bytes " + QByteArray::number(start) + '-' + QByteArray::number(size - 1) + '/'
                    + QByteArray::number(size)
                : plan.contentRange;
            answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range
                + "\r\nContent-Length: " + QByteArray::number(size - start) + "\r\n";
        } else {
            answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n";
        }
        answer += m_acceptRanges ? "Accept-Ranges: bytes\r\n" : "Accept-Ranges: none\r\n";
        if (!version.etag.isEmpty())
            answer += "ETag: " + version.etag + "\r\n";
        if (!version.lastModified.isEmpty())
            answer += "Last-Modified: " + version.lastModified + "\r\n";
        if (!m_contentEncoding.isEmpty())
            answer += "Content-Encoding: " + m_contentEncoding + "\r\n";
        answer += "Content-Type: video/x-flv\r\n";
    }
    answer += "Connection: close\r\n\r\n";
    // Planned-status and 416 answers have no body, and a head that could not be sent ends the
    // connection as well.
    if (!sendAll(connection, answer.constData(), answer.size()) || plan.status != 0
        || answer.startsWith("HTTP/1.1 416"))
        return;

    // The start is recomputed only for a 206; a 200 body starts at byte 0.
    const qint64 start = answer.startsWith("HTTP/1.1 206") ? rangeStart(request, version, plan) : 0;
    // cutAt is held between start and size: a cut before the range start sends no body bytes, and
    // a cut past the end sends all of it with no cut.
    const qint64 until = plan.cutAt >= 0 ? qBound(start, plan.cutAt, size) : size;
    if (!sendAll(connection, version.body.constData() + start, until - start))
        return;
    // end runs only when the body was cut short; a complete body just returns.
    if (until < size)
        end(connection, plan.cut);
}

void RangeServer::end(int connection, Cut cut) const
{
    switch (cut) {
    case Cut::Close:
        ::shutdown(connection, SHUT_RDWR);
        return;
    case Cut::Reset:
        resetOnClose(connection);
        return;
    case Cut::Stall:
        // Until the client gives up (its end of the connection closes) or the server stops.
        for (char byte; waitFor(connection, POLLIN);) {
            const ssize_t n = ::recv(connection, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
        return;
    }
}
