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
};

// The validator a range request may name for this answer: its strong ETag, else its Last-Modified.
// Empty when the answer does not take byte ranges ("Accept-Ranges: bytes") or names neither: then a
// range could join the start of one file to the rest of another.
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
// answer's length, a Content-Length (when there is one) that matches it, and no other ETag than
// the one the request named.
QString continuationProblem(const InetResponse &answer, const ResumeRequest &request);

// The connection was lost, refused or fell silent: a failure a later try may not meet again.
bool isConnectionFailure(CURLcode code);

// How many tries a transfer makes in all, and how long it waits before each later one: the first
// wait, then twice as long each time.
struct TryPolicy
{
    int tries = 5;
    std::chrono::milliseconds firstWait {1000};
    std::chrono::milliseconds waitBefore(int tryNumber) const; // tryNumber 2 and up
};
