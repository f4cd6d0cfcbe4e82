/*
 * Decides how a cut-short body is asked for again and checks a 206 part against that request.
 * nextRequest builds a ResumeRequest from the held answer's length and validators, using
 * rangeValidator to choose the If-Range value. continuationProblem then holds the part's
 * Content-Range, Content-Length and validators to that request. isConnectionFailure sorts libcurl
 * codes into lost connections, and TryPolicy::waitBefore gives the doubling wait between tries.
 */
#include "retrieval/InetResume.h"

#include "retrieval/InetErrors.h"
#include "retrieval/InetResponse.h"

#include <algorithm>
#include <iterator>

namespace {

bool takesByteRanges(const InetResponse &answer)
{
    // Units may be spread over several headers and comma lists; any "bytes" in any case counts,
    // and "none" or no header gives false.
    for (const QByteArray &value : answer.headerValues("Accept-Ranges")) {
        for (const QByteArray &unit : value.split(',')) {
            if (unit.trimmed().compare("bytes", Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QByteArray headerBytes(const InetResponse &answer, const char *name)
{
    // Only the first header of that name is read, trimmed of blanks.
    return answer.header(QLatin1String(name)).toLatin1().trimmed();
}

bool isWeak(const QByteArray &tag)
{
    // Only an exact "W/" prefix marks a weak tag; a lowercase "w/" counts as strong here.
    return tag.startsWith("W/");
}

// One validator of the held answer, and how the part names it.
struct ValidatorCheck
{
    const char *header;
    QByteArray ResumeRequest::*held;
};

// Pairs each header name with the ResumeRequest member holding the held answer's value, so
// continuationProblem checks both the same way.
constexpr ValidatorCheck validatorChecks[] = {
    {"ETag", &ResumeRequest::etag},
    {"Last-Modified", &ResumeRequest::lastModified},
};

// Digits only, and no more of them than a 64-bit count holds.
std::optional<qint64> count(const QByteArray &text)
{
    // More than 18 digits are refused so the value always fits a qint64: eighteen nines is below
    // 2^63. Signs, blanks and an empty text are refused too.
    if (text.isEmpty() || text.size() > 18
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text.toLongLong();
}

QString shownRange(const QByteArray &value)
{
    return QStringLiteral("\"%1\"").arg(shownValue(QString::fromLatin1(value), 64));
}

} // namespace

QByteArray rangeValidator(const InetResponse &answer)
{
    if (!takesByteRanges(answer))
        return {};
    const QByteArray tag = headerBytes(answer, "ETag");
    if (!tag.isEmpty() && !isWeak(tag))
        return tag;
    const QByteArray date = headerBytes(answer, "Last-Modified");
    // With no Last-Modified it falls back to the weak ETag, or to empty when there is no ETag
    // either.
    return date.isEmpty() ? tag : date;
}

ResumeRequest nextRequest(const InetResponse &held)
{
    ResumeRequest request;
    request.total = held.announcedLength();
    request.etag = headerBytes(held, "ETag");
    request.lastModified = headerBytes(held, "Last-Modified");
    const QByteArray validator = rangeValidator(held);
    // A rest is asked for only with a validator, some bytes held and an announced length beyond
    // them: total 1000 with 400 held gives offset 400. An unknown length (-1) or nothing held asks
    // for the whole body again.
    if (!validator.isEmpty() && held.bodySize() > 0 && request.total > held.bodySize()) {
        request.offset = held.bodySize();
        request.validator = validator;
    }
    return request;
}

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QByteArray spec = text.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return std::nullopt;
    const std::optional<qint64> first = count(spec.left(dash));
    const std::optional<qint64> last = count(spec.mid(dash + 1, slash - dash - 1));
    const std::optional<qint64> total = count(spec.mid(slash + 1));
    // "bytes 400-999/1000" gives {400, 999, 1000}; "bytes 400-1000/1000" is refused because last
    // must be below total, and an unknown total "*" fails count.
    if (!first || !last || !total || *last < *first || *last >= *total)
        return std::nullopt;
    return ContentRange {*first, *last, *total};
}

QString continuationProblem(const InetResponse &answer, const ResumeRequest &request)
{
    const QList<QByteArray> ranges = answer.headerValues("Content-Range");
    if (ranges.size() != 1)
        return ranges.isEmpty() ? QStringLiteral("the part sent names no Content-Range")
                                : QStringLiteral("the part sent names %1 Content-Ranges").arg(ranges.size());
    const std::optional<ContentRange> range = parseContentRange(ranges.first());
    if (!range)
        return QStringLiteral("the part sent has the Content-Range %1, not a byte range").arg(shownRange(ranges.first()));
    // The part must start at the held size and name the held total; a shorter part such as "bytes
    // 400-699/1000" still passes here.
    if (range->first != request.offset || range->total != request.total)
        return QStringLiteral("the part sent has the Content-Range %1, not the rest from byte %2 of %3")
            .arg(shownRange(ranges.first()))
            .arg(request.offset)
            .arg(request.total);
    const qint64 length = answer.announcedLength();
    // Checked only when a Content-Length is present; one that cannot be parsed gives -1, which
    // never matches a range length of 1 or more.
    if (!answer.header(QStringLiteral("Content-Length")).isEmpty() && length != range->last - range->first + 1)
        return QStringLiteral("the part sent has the Content-Range %1 but a Content-Length of %2")
            .arg(shownRange(ranges.first()), shownValue(answer.header(QStringLiteral("Content-Length"))));
    for (const ValidatorCheck &check : validatorChecks) {
        const QByteArray &held = request.*check.held;
        const QByteArray named = headerBytes(answer, check.header);
        // A validator the held answer did not name is not checked; one it named must come back
        // byte for byte, so a missing ETag fails.
        if (held.isEmpty() || named == held)
            continue;
        const QString shown = named.isEmpty() ? QStringLiteral("none")
                                              : shownValue(QString::fromLatin1(named), 64);
        return QStringLiteral("the part sent is of another version (%1 %2, not %3)")
            .arg(QLatin1String(check.header), shown, shownValue(QString::fromLatin1(held), 64));
    }
    return {};
}

bool isConnectionFailure(CURLcode code)
{
    // These codes mark the outcome as a lost connection; any other failure does not.
    static constexpr CURLcode Failures[] = {
        CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_CONNECT,
        CURLE_PARTIAL_FILE, CURLE_OPERATION_TIMEDOUT, CURLE_GOT_NOTHING, CURLE_SEND_ERROR,
        CURLE_RECV_ERROR, CURLE_SSL_CONNECT_ERROR, CURLE_HTTP2, CURLE_HTTP2_STREAM,
    };
    return std::find(std::begin(Failures), std::end(Failures), code) != std::end(Failures);
}

std::chrono::milliseconds TryPolicy::waitBefore(int tryNumber) const
{
    // Try 2 waits firstWait, try 3 twice as long, try 4 four times: 1 s, 2 s, 4 s by default. The
    // clamp caps the shift at 20, and try 1 or below also gives firstWait.
    const int doublings = std::clamp(tryNumber - 2, 0, 20);
    return firstWait * (qint64(1) << doublings);
}
