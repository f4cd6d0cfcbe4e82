#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

// The descriptions of failed transfers, as a person reads them on the status line.

// What was known about the request when libcurl gave up.
struct CurlFailureContext
{
    bool connected = false; // a connection to the server was made
    int connectTimeoutSeconds = 0;
    int stallTimeoutSeconds = 0;
    int systemError = 0; // errno of the failing system call, 0 when none
    int totalTimeoutSeconds = 0; // set when the whole transfer ran out of its time
};

// "HTTP 404 Not Found": the status line's own reason, else the usual one for the code.
QString describeHttpStatus(int status, const QByteArray &reason);

// libcurl's failure in words, with the detail from its error buffer when it has one.
QString describeCurlFailure(CURLcode code, const char *errorBuffer, const CurlFailureContext &context);

// A body that stopped early: "Connection cut after 2000 of 5000 bytes".
// expected < 0 when the server announced no length.
QString describeCutBody(qint64 received, qint64 expected, CURLcode code, const QString &failure);

// A body that stayed short after every try: the last cut's description and how many tries were
// made ("Connection cut after 2000 of 5000 bytes (5 tries)"), with the last try's own failure when it
// did not reach the body. One try: the cut's description alone.
QString describeTries(const QString &cut, int tries, const QString &lastFailure);
// A later try whose answer could not continue the body: "Connection cut after 2000 of 5000 bytes;
// try 2 was refused: HTTP 416 Range Not Satisfiable".
QString describeRefusedTry(const QString &cut, int tryNumber, const QString &reason);

// The disk of the download's folder cannot hold the body: "Not enough space in /x/Downloads: the
// video needs 3.0 MB, 1.2 MB are free".
QString describeNoRoom(const QString &folder, qint64 needed, qint64 free);

// A count of bytes as a person reads it at a glance: "740.1 KB", "3.2 MB", "1.5 GB" (powers of
// 1000, one decimal), "512 bytes" below a kilobyte.
QString shownSize(qint64 bytes);

// The address could not be used: "Malformed address "x": ...".
QString describeMalformedAddress(const QString &address, const char *reason);

// A value from the server as far as a person can read it on the status line (at most longest
// characters), with each control character (a NUL among them, which would end the error's text) as
// "?".
QString shownValue(const QString &text, qsizetype longest = 24);
