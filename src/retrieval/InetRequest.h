#pragma once

#include "platform/Result.h"
#include "retrieval/InetResponse.h"
#include "retrieval/InetResume.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <functional>
#include <optional>

// How a finished request turned out.
struct InetOutcome
{
    enum class Kind {
        Succeeded,
        Failed, // nothing of the response may be used
        CutShort, // the headers stand and the spooled part of the body may be read, then the failure
    };
    Kind kind = Kind::Succeeded;
    QString description; // empty on success
    // The connection failed, was cut or fell silent (not an answer refused, nor a spool that
    // could not take the body): a later try may fare better.
    bool connectionLost = false;
    int systemError = 0; // the errno of a failing system call (the spool's disk full), 0 when none
};

// One GET request on one libcurl easy handle: its options, the callbacks that collect the
// response and report the transfer's progress as state codes, and the verdict at its end.
// The handle is run either blocking (perform) or by a CurlMultiDriver.
class InetRequest
{
public:
    // Receives each new state code, from inside libcurl's callbacks: it must only record it.
    using StateSink = std::function<void(short)>;

    struct Limits
    {
        int connectTimeoutSeconds = 30;
        int stallTimeoutSeconds = 60; // a transfer that receives nothing for this long fails
        int totalTimeoutSeconds = 0; // the whole transfer; 0: no limit
        int maxRedirects = 10;
        qint64 maxBodyBytes = -1; // a longer body is refused; -1: no limit
        // The answer must announce a Content-Length that is a 32-bit count of bytes; one that
        // does not is stopped as soon as its headers are in, before any of its body is taken.
        bool requireLength32 = false;
    };

    InetRequest(InetResponse::Store store, StateSink states, QString spoolFolder = QString());
    ~InetRequest();
    InetRequest(const InetRequest &) = delete;
    InetRequest &operator=(const InetRequest &) = delete;

    // Sets the handle up for a GET of an address that normalizedAddress() accepted.
    posix::Result<void> prepare(const QByteArray &address, const Limits &limits);
    CURL *handle() const { return m_easy; }
    // Sets the handle up again for a later try of the same address: the rest of the held body, or
    // the whole body again. Its states start after "connecting" (the one raised when the last
    // try ended), so the series shows the transfer connecting again.
    posix::Result<void> prepareTry(const ResumeRequest &request);
    // The running (or last) try asked for the rest of the held body.
    bool askedPart() const { return m_try && m_try->offset > 0; }
    // Runs the whole transfer on this thread, dispatching nothing.
    CURLcode perform();
    InetOutcome outcome(CURLcode code) const;

    InetResponse &response() { return m_response; }
    const InetResponse &response() const { return m_response; }

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *request);
    static size_t onBody(char *data, size_t size, size_t count, void *request);
    static int onResolverStart(void *resolverState, void *reserved, void *request);
    static curl_socket_t onOpenSocket(void *request, curlsocktype purpose, struct curl_sockaddr *address);
    static int onPrereq(void *request, char *primaryIp, char *localIp, int primaryPort, int localPort);

    // Why the response whose headers just ended is not taken, or nothing.
    struct Refusal
    {
        QString description;
        bool headersStand = false; // the headers may still be read (the body is refused)
        int systemError = 0;
    };
    std::optional<Refusal> refusalAtHeaders() const;
    // At the end of a later try's headers: takes its answer as the rest of the body or as a new
    // whole one, or says why it is refused.
    std::optional<Refusal> takeTryAnswer();
    QString tooLargeText() const;
    // The refusal of an answer whose body is not identity bytes, or that the spool's disk cannot
    // hold; nothing when it can be taken.
    std::optional<Refusal> refusalOfBody() const;
    void refuse(Refusal refusal);

    void raise(short state);

    CURL *m_easy = nullptr;
    InetResponse m_response;
    StateSink m_states;
    Limits m_limits;
    short m_lastState = 0;
    bool m_connected = false;
    bool m_responseStarted = false;
    std::optional<Refusal> m_refusal; // set by a callback that stopped the transfer
    std::optional<ResumeRequest> m_try; // what a later try asks for; none for the first one
    curl_slist *m_headers = nullptr; // the request's own header lines
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

// Checks an address before any request is made and returns it in libcurl's normal form; fails when it
// is empty, malformed or not http/https. The address is not trimmed: blanks around it make it
// malformed.
posix::Result<QByteArray> normalizedAddress(const QString &address);
