#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <chrono>
#include <optional>

class InetResponse;

// The rules by which a body that stopped before its announced length is asked for again.

// What a later try asks for.
struct ResumeRequest
{
    qint64 offset = 0; // the bytes already held: "Range: bytes=offset-"; 0 asks for the whole body
    qint64 total = -1; // the held answer's announced length
    QByteArray validator; // "If-Range"; set whenever offset is
    // The held answer's validators as it named them (empty: not named); a part is joined only
    // when it names the same, byte for byte.
    QByteArray etag;
    QByteArray lastModified;
};

// The validator a range request may name for this answer: its strong ETag, else its Last-Modified,
// else its weak ETag. A server that compares If-Range as it should answers a weak one or a date it
// cannot trust with the whole body; a server that does not is caught by continuationProblem, which
// holds the part to every validator of the held answer. Empty when the answer does not take byte
// ranges ("Accept-Ranges: bytes") or names no validator: then nothing could tell the start of one
// file from the rest of another.
QByteArray rangeValidator(const InetResponse &answer);

// What to ask for after the held answer's body stopped: the rest of it when the answer names a
// validator and some of it is held, else the whole body again.
ResumeRequest nextRequest(const InetResponse &held);

// "bytes FIRST-LAST/TOTAL".
struct ContentRange
{
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
};
std::optional<ContentRange> parseContentRange(const QByteArray &value);

// Why a 206 answer does not continue the held body the request asked the rest of; empty when it
// does: one Content-Range that starts at the offset, ends inside the body and names the held
// answer's length, a Content-Length (when there is one) that matches it, and every validator the
// held answer named (its ETag, strong or weak, and its Last-Modified) named again, byte for byte.
QString continuationProblem(const InetResponse &answer, const ResumeRequest &request);

// The connection was lost, refused or fell silent: a failure a later try may not meet again.
bool isConnectionFailure(CURLcode code);

// How often and how long a transfer tries again. A try that moved the body on (it holds more of it
// than any try before) starts the count and the waits afresh, as if it were the first: the transfer
// ends after `tries` tries in a row that brought nothing new, the first of them the one that last
// moved it on (or the first try), waiting firstWait before the second of them and twice as long
// before each one after it. However it moves on, it ends after maxTries tries in all or once
// maxDuration has passed since its first try began, so a trickle that never ends stays finite.
struct TryPolicy
{
    int tries = 5;
    std::chrono::milliseconds firstWait {1000};
    int maxTries = 100;
    std::chrono::milliseconds maxDuration {30 * 60 * 1000};
    std::chrono::milliseconds waitBefore(int tryNumber) const; // the try's place in its run: 2 and up
};
