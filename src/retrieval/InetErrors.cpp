/*
 * Turns HTTP statuses, libcurl result codes and the counts of a cut or retried body into the
 * one-line failure texts shown on the status line. Two lookup tables fill in what the server or
 * libcurl leave out: a reason phrase for a status line that carries none, and a plain lead phrase
 * for the common libcurl codes, to which libcurl's own error-buffer detail and the system's reason
 * are joined. The helpers in the anonymous namespace build their text in lower case so it can
 * follow other words, and the public functions capitalise it when it opens a description.
 * Descriptions nest: the text describeCutBody builds is the cut that describeTries and
 * describeRefusedTry extend.
 */
#include "retrieval/InetErrors.h"

#include "platform/FailureText.h"

#include <QtGlobal>

namespace {

// A status code and the reason phrase used when the status line gives none.
struct StatusReason
{
    int status;
    const char *reason;
};

// For responses whose status line carries no reason (HTTP/2 and terse servers).
constexpr StatusReason statusReasons[] = {
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {429, "Too Many Requests"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// A libcurl code and the lead phrase it is described with.
struct CurlFailureText
{
    CURLcode code;
    const char *text; // starts in lower case; capitalised when it opens the description
};

// Searched by failureText, where the first entry with the code wins; a code not listed keeps
// libcurl's own wording alone. Several codes may share one phrase.
constexpr CurlFailureText curlFailureTexts[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "the server's response could not be used"},
    {CURLE_URL_MALFORMAT, "malformed address"},
    {CURLE_COULDNT_RESOLVE_PROXY, "unknown proxy host"},
    {CURLE_COULDNT_RESOLVE_HOST, "unknown host"},
    {CURLE_COULDNT_CONNECT, "could not connect to the server"},
    {CURLE_WEIRD_SERVER_REPLY, "invalid response from the server"},
    {CURLE_HTTP2, "HTTP/2 protocol error"},
    {CURLE_HTTP2_STREAM, "HTTP/2 protocol error"},
    {CURLE_PARTIAL_FILE, "connection cut"},
    {CURLE_WRITE_ERROR, "could not store the received data"},
    {CURLE_OUT_OF_MEMORY, "out of memory"},
    {CURLE_TOO_MANY_REDIRECTS, "too many redirects"},
    {CURLE_GOT_NOTHING, "the server closed the connection without sending a response"},
    {CURLE_SEND_ERROR, "connection lost while sending the request"},
    {CURLE_RECV_ERROR, "connection lost while receiving the response"},
    {CURLE_SSL_CONNECT_ERROR, "secure connection failed"},
    {CURLE_PEER_FAILED_VERIFICATION, "the server's certificate could not be verified"},
    {CURLE_SSL_CACERT_BADFILE, "the certificate store could not be read"},
    {CURLE_SSL_CERTPROBLEM, "secure connection failed"},
    {CURLE_BAD_CONTENT_ENCODING, "the response's content encoding is invalid"},
    {CURLE_ABORTED_BY_CALLBACK, "request cancelled"},
};

// Upper-cases only the first character; an empty text comes back as it is.
QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Lower-cases the first character only when the second is lower case, so "Connection refused"
// becomes "connection refused" while "HTTP 416 ..." or "SSL ..." keeps its capital. A text of one
// character is left alone.
QString lowerFirst(QString text)
{
    if (text.size() > 1 && text[1].isLower())
        text[0] = text[0].toLower();
    return text;
}

// The reason without its sentence case, as it may follow other words.
QString timeoutText(const CurlFailureContext &context)
{
    // The total time-out is checked first, so it wins even on a connected transfer; a limit of 30
    // gives "no complete answer within 30 seconds". Otherwise a transfer that never connected
    // timed out connecting, and a connected one stalled.
    if (context.totalTimeoutSeconds > 0)
        return QStringLiteral("no complete answer within %1 seconds").arg(context.totalTimeoutSeconds);
    if (!context.connected)
        return QStringLiteral("connection to the server timed out after %1 seconds")
            .arg(context.connectTimeoutSeconds);
    return QStringLiteral("no data received for %1 seconds").arg(context.stallTimeoutSeconds);
}

// A time-out is described from the context alone; any other code gets the detail from libcurl's
// error buffer (or its generic text for the code), the system's reason, and the table's lead in
// front.
QString failureText(CURLcode code, const char *errorBuffer, const CurlFailureContext &context)
{
    if (code == CURLE_OPERATION_TIMEDOUT)
        return timeoutText(context);
    // libcurl refuses a Content-Length that is not a count before the headers are handed over.
    if (code == CURLE_WEIRD_SERVER_REPLY && errorBuffer
        && QByteArray(errorBuffer).startsWith("Invalid Content-Length"))
        return QStringLiteral("the server sent an invalid Content-Length");
    // An empty error buffer falls back to curl_easy_strerror's text for the code, so the detail is
    // rarely empty.
    QString detail = errorBuffer && *errorBuffer ? QString::fromUtf8(errorBuffer).trimmed()
                                                 : QString::fromUtf8(curl_easy_strerror(code));
    // The system's own reason ("Connection refused") where libcurl's words leave it out.
    if (context.systemError != 0) {
        const QString system = platform::systemReason(context.systemError);
        // The comparison ignores case, so a detail that already names the system's reason does not
        // get it twice in brackets.
        if (!detail.contains(system, Qt::CaseInsensitive))
            detail += QStringLiteral(" (%1)").arg(system);
    }
    for (const CurlFailureText &entry : curlFailureTexts) {
        if (entry.code != code)
            continue;
        const QString lead = QString::fromUtf8(entry.text);
        // A detail that says no more than the lead gives the lead alone, not "unknown host:
        // Unknown host".
        if (detail.isEmpty() || detail.compare(lead, Qt::CaseInsensitive) == 0)
            return lead;
        return lead + QStringLiteral(": ") + detail;
    }
    // A code missing from the table keeps libcurl's words, lowered only as lowerFirst allows.
    return lowerFirst(detail);
}

} // namespace

// The status line's trimmed reason wins; the table is consulted only when it is empty. (404, "")
// gives "HTTP 404 Not Found", (404, " Gone ") gives "HTTP 404 Gone", and an unlisted code with no
// reason gives just "HTTP 599".
QString describeHttpStatus(int status, const QByteArray &reason)
{
    QString text = QString::fromLatin1(reason).trimmed();
    if (text.isEmpty()) {
        for (const StatusReason &entry : statusReasons) {
            if (entry.status == status)
                text = QString::fromLatin1(entry.reason);
        }
    }
    const QString code = QStringLiteral("HTTP %1").arg(status);
    return text.isEmpty() ? code : code + u' ' + text;
}

QString describeCurlFailure(CURLcode code, const char *errorBuffer, const CurlFailureContext &context)
{
    return capitalised(failureText(code, errorBuffer, context));
}

QString describeCutBody(qint64 received, qint64 expected, CURLcode code, const QString &failure)
{
    // The reason comes first, so that a narrow status line still shows it; a cut connection says
    // it plainly, any other reason keeps its own words.
    const QString reason =
        code == CURLE_PARTIAL_FILE ? QStringLiteral("Connection cut") : capitalised(failure);
    // A negative expected count means no length was announced; with received 2000, expected 5000
    // and CURLE_PARTIAL_FILE the text is "Connection cut after 2000 of 5000 bytes".
    if (expected >= 0)
        return QStringLiteral("%1 after %2 of %3 bytes").arg(reason).arg(received).arg(expected);
    return QStringLiteral("%1 after %2 bytes").arg(reason).arg(received);
}

QString describeTries(const QString &cut, int tries, const QString &lastFailure)
{
    // One try adds nothing to the cut. With 5 tries and a last failure "Unknown host" the text
    // ends "(5 tries; the last: unknown host)".
    if (tries <= 1)
        return cut;
    if (lastFailure.isEmpty())
        return QStringLiteral("%1 (%2 tries)").arg(cut).arg(tries);
    return QStringLiteral("%1 (%2 tries; the last: %3)").arg(cut).arg(tries).arg(lowerFirst(lastFailure));
}

QString describeRefusedTry(const QString &cut, int tryNumber, const QString &reason)
{
    // With tryNumber 2 and reason "HTTP 416 Range Not Satisfiable", lowerFirst keeps the capital H
    // because the second character is upper case.
    return QStringLiteral("%1; try %2 was refused: %3").arg(cut).arg(tryNumber).arg(lowerFirst(reason));
}

QString shownValue(const QString &text, qsizetype longest)
{
    // Only the kept part is scanned for control characters, and "..." is added only when something
    // was cut off: 30 characters with longest 24 give 24 characters and "...".
    QString part = text.left(longest);
    for (QChar &character : part) {
        if (character.category() == QChar::Other_Control)
            character = QLatin1Char('?');
    }
    return text.size() <= longest ? part : part + QStringLiteral("...");
}

QString describeMalformedAddress(const QString &address, const char *reason)
{
    return QStringLiteral("Malformed address \"%1\": %2").arg(address, QString::fromUtf8(reason));
}

// Units are tried from the largest down and the first one not above the count is used: 3,200,000
// gives "3.2 MB", 999 gives "999 bytes".
QString shownSize(qint64 bytes)
{
    struct Unit
    {
        qint64 size;
        const char *name;
    };
    static constexpr Unit units[] = {{1000LL * 1000 * 1000, "GB"}, {1000LL * 1000, "MB"}, {1000, "KB"}};
    for (const Unit &unit : units) {
        if (bytes >= unit.size)
            return QStringLiteral("%1 %2").arg(double(bytes) / double(unit.size), 0, 'f', 1).arg(QLatin1String(unit.name));
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString describeNoRoom(const QString &folder, qint64 needed, qint64 free)
{
    // A free count of zero or less (or below) reads "nothing is free" rather than "0 bytes are
    // free".
    return QStringLiteral("Not enough space in %1: the video needs %2, %3 free")
        .arg(folder, shownSize(needed), free > 0 ? shownSize(free) + QStringLiteral(" are") : QStringLiteral("nothing is"));
}
