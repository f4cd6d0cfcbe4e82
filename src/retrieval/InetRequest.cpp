/*
 * Wraps one libcurl easy handle for a GET over http or https. prepare sets the handle up once per
 * request, prepareTry re-arms it before each further try (with a Range and If-Range pair when part
 * of the body is held), and perform runs it blocking. While it runs, libcurl's callbacks feed
 * header lines and body bytes into the InetResponse and raise the progress states through the sink
 * in series order; a callback that finds the answer unusable records a Refusal and hands libcurl a
 * short count, which stops the transfer. outcome then turns libcurl's result and any recorded
 * refusal into an InetOutcome: success, a failure, or a body cut short that stays readable as far
 * as it goes. normalizedAddress parses and checks an address before any request is built.
 */
#include "retrieval/InetRequest.h"

#include "app/BuildConfig.h"
#include "platform/FailureText.h"
#include "retrieval/ContentLength.h"
#include "retrieval/CurlGlobal.h"
#include "retrieval/InetErrors.h"
#include "retrieval/InetState.h"
#include "retrieval/SpoolFile.h"

#include <sys/socket.h>

#include <memory>

namespace {

template<typename Value>
void setOption(CURL *easy, CURLoption option, Value value)
{
    curl_easy_setopt(easy, option, value);
}

// "Title/major.minor.revision"; prepare keeps it in a function-local static, so it is built once
// per process.
QByteArray userAgent()
{
    return QStringLiteral("%1/%2.%3.%4")
        .arg(QString::fromLatin1(BuildConfig::ApplicationTitle))
        .arg(BuildConfig::VersionMajor)
        .arg(BuildConfig::VersionMinor)
        .arg(BuildConfig::VersionRevision)
        .toLatin1();
}

// Only identity bytes: what is saved is what the server holds, never a compressed form of it.
constexpr const char *identityOnly = "Accept-Encoding: identity";

// The header lines of a request, or nothing when memory ran out.
curl_slist *headerLines(std::initializer_list<QByteArray> lines)
{
    // On a failed append the lines built so far are freed, so the caller gets either a whole list
    // or nullptr and nothing is left behind.
    curl_slist *list = nullptr;
    for (const QByteArray &line : lines) {
        curl_slist *longer = curl_slist_append(list, line.constData());
        if (!longer) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    return list;
}

struct UrlDeleter
{
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

} // namespace

InetRequest::InetRequest(InetResponse::Store store, StateSink states, QString spoolFolder)
    : m_response(store, std::move(spoolFolder))
    , m_states(std::move(states))
{ }

// curl_slist_free_all accepts a null list, so a request whose prepare stopped before its headers
// is torn down too.
InetRequest::~InetRequest()
{
    if (m_easy)
        curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headers);
}

// Steps run in order and each failure returns at once: the handle, then the response's store, then
// the header list, then the options; whatever was made is freed by the destructor.
posix::Result<void> InetRequest::prepare(const QByteArray &address, const Limits &limits)
{
    ensureCurlGlobalInit();
    m_limits = limits;
    m_easy = curl_easy_init();
    if (!m_easy)
        return platform::failure(
            QStringLiteral("Could not start the transfer: libcurl did not create a handle"));
    // The store is opened before any option is set, so a spool that cannot be made ends the
    // request before a connection is tried.
    if (posix::Result<void> opened = m_response.open(); !opened)
        return opened;

    m_headers = headerLines({identityOnly});
    if (!m_headers)
        return platform::failure(QStringLiteral("Out of memory"));
    setOption(m_easy, CURLOPT_HTTPHEADER, m_headers);

    static const QByteArray agent = userAgent();
    setOption(m_easy, CURLOPT_URL, address.constData()); // libcurl keeps its own copies of strings
    setOption(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setOption(m_easy, CURLOPT_HTTPGET, 1L);
    setOption(m_easy, CURLOPT_USERAGENT, agent.constData());
    setOption(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
    setOption(m_easy, CURLOPT_MAXREDIRS, long(limits.maxRedirects));
    setOption(m_easy, CURLOPT_CONNECTTIMEOUT, long(limits.connectTimeoutSeconds));
    // With a limit of 1 byte per second, a transfer that receives less than that for the stall
    // time is stopped with CURLE_OPERATION_TIMEDOUT, which InetErrors describes as "no data
    // received for N seconds".
    setOption(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setOption(m_easy, CURLOPT_LOW_SPEED_TIME, long(limits.stallTimeoutSeconds));
    // Zero or less leaves the transfer without a total limit; outcome relies on the same test when
    // it decides whether a time-out was the total one.
    if (limits.totalTimeoutSeconds > 0)
        setOption(m_easy, CURLOPT_TIMEOUT, long(limits.totalTimeoutSeconds));
    if (limits.maxBodyBytes >= 0) // refuses an announced length at once; a longer stream in onBody
        setOption(m_easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBodyBytes));
    // libcurl then uses no signals for its time-outs.
    setOption(m_easy, CURLOPT_NOSIGNAL, 1L);
    // Large receive blocks: a large video arrives in fewer callbacks and spool writes.
    setOption(m_easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    // A proxy's answer to CONNECT is not the server's response.
    setOption(m_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Filled by libcurl on failure, cleared at each try in prepareTry, and read by outcome.
    setOption(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    setOption(m_easy, CURLOPT_HEADERFUNCTION, &InetRequest::onHeader);
    // Every callback receives this object as its user data, so the request must stay at its
    // address while the handle lives.
    setOption(m_easy, CURLOPT_HEADERDATA, this);
    setOption(m_easy, CURLOPT_WRITEFUNCTION, &InetRequest::onBody);
    setOption(m_easy, CURLOPT_WRITEDATA, this);
    setOption(m_easy, CURLOPT_RESOLVER_START_FUNCTION, &InetRequest::onResolverStart);
    setOption(m_easy, CURLOPT_RESOLVER_START_DATA, this);
    setOption(m_easy, CURLOPT_OPENSOCKETFUNCTION, &InetRequest::onOpenSocket);
    setOption(m_easy, CURLOPT_OPENSOCKETDATA, this);
    setOption(m_easy, CURLOPT_PREREQFUNCTION, &InetRequest::onPrereq);
    setOption(m_easy, CURLOPT_PREREQDATA, this);
    return {};
}

// Resets what a try learns (refusal, connection, response start, last state) so the new try is
// judged on its own. An offset of 2000 sends "Range: bytes=2000-" with the held answer's validator
// in If-Range; offset 0 asks for the whole body.
posix::Result<void> InetRequest::prepareTry(const ResumeRequest &request)
{
    m_try = request;
    m_refusal.reset();
    m_connected = false;
    m_responseStarted = false;
    m_lastState = 0; // the new try raises its own series, from the start
    m_errorBuffer[0] = '\0';
    curl_slist *headers = request.offset > 0
        ? headerLines({identityOnly, "Range: bytes=" + QByteArray::number(request.offset) + '-',
                       "If-Range: " + request.validator})
        : headerLines({identityOnly});
    if (!headers)
        return platform::failure(QStringLiteral("Out of memory"));
    // The new list is installed before the old one is freed, since the handle keeps pointing at
    // the old list until then.
    setOption(m_easy, CURLOPT_HTTPHEADER, headers);
    curl_slist_free_all(m_headers);
    m_headers = headers;
    m_response.beginTry();
    return {};
}

CURLcode InetRequest::perform()
{
    return curl_easy_perform(m_easy);
}

// Checked in order: a clean end, a recorded refusal (which describes the stop instead of the error
// libcurl reports for the short count), a body over the size limit, then libcurl's own failure.
InetOutcome InetRequest::outcome(CURLcode code) const
{
    if (code == CURLE_OK) {
        // A part that ends before the body does (a server may send less than the rest asked for)
        // leaves the body as short as a cut would.
        const qint64 expected = m_response.announcedLength();
        // The third value is true here, as for a lost connection below, so a part that ends short
        // counts the same as a cut connection.
        if (m_response.inBody() && expected >= 0 && m_response.bodySize() < expected)
            return {InetOutcome::Kind::CutShort,
                    describeCutBody(m_response.bodySize(), expected, CURLE_PARTIAL_FILE, QString()), true};
        return {};
    }
    if (m_refusal) {
        // A refusal that leaves the headers standing ends as CutShort, so what was received stays
        // readable; any other ends as Failed.
        return {m_refusal->headersStand ? InetOutcome::Kind::CutShort : InetOutcome::Kind::Failed,
                m_refusal->description, false, m_refusal->systemError};
    }
    if (code == CURLE_FILESIZE_EXCEEDED)
        return {InetOutcome::Kind::Failed, tooLargeText()};
    curl_off_t elapsedUs = 0;
    curl_easy_getinfo(m_easy, CURLINFO_TOTAL_TIME_T, &elapsedUs);
    // elapsedUs is in microseconds, so a time-out is taken as the total one only when the measured
    // time is within 0.1 s of the limit: with 30 s, 29,950,000 + 100,000 ≥ 30,000,000 counts,
    // while 12 s is read as a connect or stall time-out.
    const bool overTime = m_limits.totalTimeoutSeconds > 0 && code == CURLE_OPERATION_TIMEDOUT
        && elapsedUs + 100000 >= curl_off_t(m_limits.totalTimeoutSeconds) * 1000000;
    CurlFailureContext context {m_connected, m_limits.connectTimeoutSeconds, m_limits.stallTimeoutSeconds};
    context.totalTimeoutSeconds = overTime ? m_limits.totalTimeoutSeconds : 0;
    const QString failure = describeCurlFailure(code, m_errorBuffer, context);
    // A connection failure counts as lost only when the whole transfer did not run out of its
    // time.
    const bool lost = isConnectionFailure(code) && !overTime;
    // Once the body has begun, any failure is a cut body, described with the bytes held and the
    // announced length.
    if (m_response.inBody()) {
        return {InetOutcome::Kind::CutShort,
                describeCutBody(m_response.bodySize(), m_response.announcedLength(), code, failure), lost};
    }
    return {InetOutcome::Kind::Failed, failure, lost};
}

// A limit that is a whole number of MiB is shown in MiB, so 8 * 1024 * 1024 reads "larger than 8
// MiB"; any other limit is shown in bytes.
QString InetRequest::tooLargeText() const
{
    constexpr qint64 MiB = 1024 * 1024;
    const qint64 limit = m_limits.maxBodyBytes;
    return limit % MiB == 0 ? QStringLiteral("The answer is larger than %1 MiB").arg(limit / MiB)
                            : QStringLiteral("The answer is larger than %1 bytes").arg(limit);
}

// A 3xx with a Location passes, since libcurl follows it; one without is refused, and a redirect
// code adds a note, so 302 gives "HTTP 302 Found without a Location" while 304 gives "HTTP 304 Not
// Modified".
std::optional<InetRequest::Refusal> InetRequest::refusalAtHeaders() const
{
    const InetResponse &response = m_response;
    const int status = response.status();
    // An error page, or an answer that is not the whole thing asked for, is never handed over.
    if (status >= 300 && status < 400) {
        if (!response.header(QStringLiteral("Location")).isEmpty())
            return std::nullopt; // libcurl follows it
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        return Refusal {describeHttpStatus(status, response.reason())
                        + (redirect ? QStringLiteral(" without a Location") : QString())};
    }
    if (!InetResponse::isWholeAnswer(status))
        return Refusal {describeHttpStatus(status, response.reason())};
    if (const QString framing = response.framingProblem(); !framing.isEmpty())
        return Refusal {framing};
    if (m_limits.maxBodyBytes >= 0 && response.announcedLength() > m_limits.maxBodyBytes)
        return Refusal {tooLargeText()};
    // This refusal sets the second member, so outcome ends the request as CutShort and the headers
    // stay readable, unlike the refusals above.
    if (m_limits.requireLength32) {
        const posix::Result<std::int32_t> length =
            readContentLength32(response.header(QStringLiteral("Content-Length")));
        if (!length)
            return Refusal {platform::failureText(length.failure()), true};
    }
    return refusalOfBody();
}

// The encoding check holds for pages and videos alike; the space check runs only for a spooled
// answer with a positive announced length, and a folder whose free space cannot be learned lets
// the body through.
std::optional<InetRequest::Refusal> InetRequest::refusalOfBody() const
{
    const InetResponse &response = m_response;
    const bool video = response.store() == InetResponse::Store::Spool;
    if (const QString coding = foreignContentCoding(response); !coding.isEmpty())
        return Refusal {QStringLiteral("The server sent the %1 compressed (%2), though only the plain %1 was asked for")
                            .arg(video ? QStringLiteral("video") : QStringLiteral("page"), shownValue(coding))};
    const qint64 length = response.announcedLength();
    if (!video || length <= 0)
        return std::nullopt;
    const std::optional<qint64> free = SpoolFile::freeSpace(response.spoolFolder());
    if (free && *free < length)
        return Refusal {describeNoRoom(response.spoolFolder(), length, *free)};
    return std::nullopt;
}

// A 206 to a ranged try must continue the held body exactly, pass the framing and body checks, and
// is then appended. Any other answer gets the first try's checks and, once its body begins,
// replaces the held bytes.
std::optional<InetRequest::Refusal> InetRequest::takeTryAnswer()
{
    InetResponse &response = m_response;
    if (response.status() == 206 && m_try->offset > 0) {
        if (QString problem = continuationProblem(response, *m_try); !problem.isEmpty())
            return Refusal {std::move(problem)};
        if (QString framing = response.framingProblem(); !framing.isEmpty())
            return Refusal {std::move(framing)};
        if (std::optional<Refusal> refusal = refusalOfBody())
            return refusal;
        response.takeAsContinuation();
        return std::nullopt;
    }
    if (std::optional<Refusal> refusal = refusalAtHeaders())
        return refusal;
    // A followed redirect's headers reach here too; the held bytes are dropped only when inBody
    // holds.
    if (response.inBody()) {
        if (const posix::Result<void> emptied = response.takeAsNewBody(); !emptied)
            return Refusal {platform::failureText(emptied.failure())};
    }
    return std::nullopt; // a redirect, followed
}

// Records why the transfer stops here; the callback then hands libcurl a short count.
void InetRequest::refuse(Refusal refusal)
{
    m_refusal = std::move(refusal);
}

// No exception may cross libcurl's C frames: each callback catches everything and stops the
// transfer instead.
size_t InetRequest::onHeader(char *data, size_t size, size_t count, void *request)
{
    // Called by libcurl once per header line, the status line of every answer in a redirect chain
    // included; a line starting with "HTTP/" opens an answer.
    auto *self = static_cast<InetRequest *>(request);
    try {
        const QByteArray line(data, qsizetype(size * count));
        if (line.startsWith("HTTP/") && !self->m_responseStarted) {
            // The first byte of an answer: the request has left.
            self->m_responseStarted = true;
            self->raise(RequestSent);
            self->raise(ReceivingResponse);
        }
        InetResponse &response = self->m_response;
        response.addHeaderLine(line);
        // The checks run once the header block is complete; a retry (m_try set) takes the
        // continuation path.
        if (response.headersComplete()) {
            if (std::optional<Refusal> refusal =
                    self->m_try ? self->takeTryAnswer() : self->refusalAtHeaders()) {
                self->refuse(std::move(*refusal));
                // A short count makes libcurl end the transfer with an error, and outcome then
                // reports the recorded refusal instead.
                return 0;
            }
        }
        return size * count;
    } catch (...) {
        self->refuse({QStringLiteral("Out of memory while reading the answer's headers")});
        return 0;
    }
}

// The limit is tested before storing, so the body never grows past it: with the limit 8,388,608,
// 8,000,000 held and a 400,000-byte block, 8,400,000 is over and the block is refused.
size_t InetRequest::onBody(char *data, size_t size, size_t count, void *request)
{
    auto *self = static_cast<InetRequest *>(request);
    try {
        const qint64 length = qint64(size * count);
        const qint64 limit = self->m_limits.maxBodyBytes;
        if (limit >= 0 && self->m_response.bodySize() + length > limit) {
            self->refuse({self->tooLargeText()});
            return 0;
        }
        if (const posix::Result<void> added = self->m_response.addBody(data, length); !added) {
            // A store failure keeps the headers standing and its errno, so the request ends cut
            // short with what was stored.
            self->refuse({platform::failureText(added.failure()), true, added.failure().code});
            return 0;
        }
        return size_t(length);
    } catch (...) {
        self->refuse({QStringLiteral("Out of memory while receiving the answer")});
        return 0;
    }
}

int InetRequest::onResolverStart(void *, void *, void *request)
{
    try {
        static_cast<InetRequest *>(request)->raise(Resolving);
        return 0;
    } catch (...) {
        return 1; // stops the transfer
    }
}

// A numeric host calls no resolver, so a try whose series has not begun raises Resolving and
// Resolved here; a later connection, after a redirect, raises only Connecting.
curl_socket_t InetRequest::onOpenSocket(void *request, curlsocktype, struct curl_sockaddr *address)
{
    auto *self = static_cast<InetRequest *>(request);
    try {
        // A numeric host skips the resolver: the series still reports the name as resolved.
        if (self->m_lastState == 0)
            self->raise(Resolving);
        if (self->m_lastState == Resolving)
            self->raise(Resolved);
        self->raise(Connecting);
    } catch (...) {
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket out of any program this process later starts with exec.
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return socket < 0 ? CURL_SOCKET_BAD : socket;
}

int InetRequest::onPrereq(void *request, char *, char *, int, int)
{
    auto *self = static_cast<InetRequest *>(request);
    try {
        // Called once the connection stands (or is reused for a redirect), before the request goes.
        if (self->m_lastState == Connecting)
            self->raise(Connected);
        self->m_connected = true;
        // Each request leg, a redirect's included, raises RequestSent and ReceivingResponse again
        // when its answer begins.
        self->m_responseStarted = false;
        self->raise(SendingRequest);
        return CURL_PREREQFUNC_OK;
    } catch (...) {
        return CURL_PREREQFUNC_ABORT;
    }
}

// A state equal to the last one raised is dropped, so callbacks may raise the same state more than
// once; the sink sees it once.
void InetRequest::raise(short state)
{
    if (state == m_lastState)
        return;
    m_lastState = state;
    if (m_states)
        m_states(state);
}

// A blank address is refused before libcurl is touched. CURLU_GUESS_SCHEME lets an address without
// a scheme be parsed, and the scheme is then checked in lower case, so only http and https pass.
// The result is the address as libcurl rebuilds it.
posix::Result<QByteArray> normalizedAddress(const QString &address)
{
    if (address.trimmed().isEmpty())
        return posix::Failure {"No address given"};
    ensureCurlGlobalInit();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return posix::Failure {"Out of memory"};
    const QByteArray bytes = address.toUtf8();
    const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, bytes.constData(), CURLU_GUESS_SCHEME);
    if (parsed != CURLUE_OK)
        return platform::failure(describeMalformedAddress(address, curl_url_strerror(parsed)));

    char *scheme = nullptr;
    // A scheme libcurl cannot give stays null, reads as empty and is refused as unsupported.
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    const QByteArray schemeText = QByteArray(scheme ? scheme : "").toLower();
    curl_free(scheme);
    if (schemeText != "http" && schemeText != "https")
        return platform::failure(
            QStringLiteral("Unsupported address \"%1\": only http and https addresses can be fetched")
                .arg(address));

    char *normal = nullptr;
    const CURLUcode built = curl_url_get(url.get(), CURLUPART_URL, &normal, 0);
    if (built != CURLUE_OK)
        return platform::failure(describeMalformedAddress(address, curl_url_strerror(built)));
    const QByteArray result(normal);
    curl_free(normal);
    return result;
}
