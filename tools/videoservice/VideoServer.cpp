/*
 * Carries out the video service's side of the HTTP daemon: it takes or refuses connections by
 * address, routes each GET or HEAD request to the index, a watch page or a video file, and logs
 * each exchange. The daemon drives it in the order admit, opened, answer (route, then one serve
 * method), ended, closed; meanwhile the Wakeups thread calls watch to cut connections whose head
 * is late and to time answers, and resumes paused bodies. m_connections holds each connection's
 * phase and the file being sent, m_addresses the counts per address; m_stopping makes stop run
 * once and keeps finished answers from re-arming their connection.
 */
#include "VideoServer.h"

#include "Conditions.h"
#include "Limits.h"
#include "LogLine.h"
#include "Pages.h"
#include "RequestParts.h"

#include "http/HttpDate.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <random>

namespace videoservice {

namespace {

constexpr const char *HtmlType = "text/html; charset=utf-8";

struct ContentType
{
    const char *extension;
    const char *type;
};

// Matched exactly against the path's last extension, so case counts: "clip.MP4" finds no entry and
// is served as application/octet-stream.
constexpr ContentType ContentTypes[] = {
    {".flv", "video/x-flv"}, {".mp4", "video/mp4"},        {".m4v", "video/mp4"},
    {".webm", "video/webm"}, {".mkv", "video/x-matroska"}, {".avi", "video/x-msvideo"},
    {".3gp", "video/3gpp"},  {".mp3", "audio/mpeg"},
};

std::string contentTypeOf(const Video &video)
{
    const std::string extension = video.path.extension().string();
    for (const ContentType &entry : ContentTypes) {
        if (extension == entry.extension)
            return entry.type;
    }
    return "application/octet-stream";
}

// Four 32-bit draws, each printed as eight lowercase hex digits, give a 32-character token; part
// holds the eight digits plus the terminating null that snprintf writes.
std::string randomToken()
{
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        token += part;
    }
    return token;
}

// A response that could not be made is a failure of the whole answer (the daemon answers 500).
http::Response made(posix::Result<http::Response> response)
{
    if (!response)
        throw std::bad_alloc();
    return std::move(*response);
}

http::Response html(std::string_view page)
{
    http::Response response = made(http::Response::text(page));
    response.header("Content-Type", HtmlType);
    return response;
}

// An empty remark marks a plain refusal; answer() and ended() treat a non-empty remark as a
// fault's answer.
http::Answer pageAnswer(unsigned status, std::string_view message, std::string remark = {})
{
    return {status, html(errorPage(static_cast<int>(status), message)), std::move(remark)};
}

// A duplicate is handed over so the watch can still check the file's size after the original
// descriptor goes to the library; `end` is the offset just past the last byte to be sent.
OpenConnections<http::Connection>::SentFile sentFile(const VideoFile &file, std::uint64_t end)
{
    return {file.duplicateDescriptor(), end};
}

const char *reasonText(CutReason reason)
{
    switch (reason) {
    case CutReason::ClientGone:
        return "client gone";
    case CutReason::FileShrank:
        return "file shrank";
    case CutReason::NoProgress:
        return "no progress";
    case CutReason::Stopping:
        return "service stopped";
    }
    // Reached only for a value outside the listed enumerators.
    return "client gone";
}

// For example a fault whose text is M gives the remark "fault=M"; no fault gives an empty remark,
// which every later check reads as a normal answer.
std::string remarkOf(const Fault &fault)
{
    return fault.isNone() ? std::string() : "fault=" + fault.text();
}

} // namespace

// A request as the routes read it: the request and its query parameters.
class RequestView
{
public:
    // The query is parsed once here; m_request is a reference, so a view must not outlive its
    // request.
    explicit RequestView(const http::Request &request)
        : m_request(request)
        , m_parameters(queryParameters(request.target()))
    { }

    const http::Request &request() const { return m_request; }
    std::optional<std::string> value(std::string_view name) const { return queryValue(m_parameters, name); }
    std::optional<std::string_view> header(std::string_view name) const { return m_request.header(name); }
    bool isGet() const { return m_request.method() == "GET"; }

private:
    const http::Request &m_request;
    std::vector<QueryParameter> m_parameters;
};

// The lambda makes the Wakeups thread call watch() every limits::WatchEvery for as long as this
// object lives.
VideoServer::VideoServer(const ServiceConfig &config)
    : m_library(config.library, config.titles)
    , m_config(config)
    , m_bodySettings {config.stallLimit}
    , m_token(randomToken())
    , m_log(stderr, limits::RefusalLines, limits::RefusalWindow)
    , m_addresses(limits::PerAddress)
    , m_connections(limits::HeadTimeout)
    , m_wakeups([this](Clock::time_point now) { watch(now); }, limits::WatchEvery)
{ }

// Stopping here halts the daemon and the Wakeups thread before the members their callbacks use are
// destroyed.
VideoServer::~VideoServer()
{
    stop();
}

posix::Result<void> VideoServer::start(posix::Descriptor listening, unsigned connections)
{
    // Room is kept for this machine's own user and for new addresses: the others together hold less than
    // the library takes.
    const unsigned reserve = std::min(limits::OwnReserve, connections / 5);
    // The reserve is at most a fifth of the connections (with 20 connections at most 4), and the
    // part kept for new addresses shrinks in the same proportion when the reserve is below
    // limits::OwnReserve; integer division rounds both down.
    const unsigned firstsReserve = reserve * limits::FirstsReserve / limits::OwnReserve;
    m_addresses.setInAll(connections - reserve, connections - reserve + firstsReserve);
    http::DaemonSettings settings;
    settings.listening = std::move(listening);
    settings.threads = http::DaemonSettings::Threads::Pool;
    settings.poolSize = limits::Threads;
    settings.connectionMemory = limits::ConnectionMemory;
    settings.connectionLimit = connections;
    settings.idleTimeout = limits::IdleTimeout;
    settings.targetKept = limits::RequestLine;
    settings.requestsPerConnection = limits::RequestsPerConnection;
    posix::Result<std::unique_ptr<http::Daemon>> daemon = http::Daemon::start(std::move(settings), *this);
    if (!daemon)
        return daemon.failure();
    m_daemon = std::move(*daemon);
    return {};
}

void VideoServer::stop()
{
    // exchange() lets only the first caller through, whether stop() was called directly or from
    // the destructor.
    if (m_stopping.exchange(true))
        return;
    // Paused bodies are resumed before the daemon is stopped, and m_stopping is already set, so
    // each resumed body sees stopping() and ends rather than leaving the daemon waiting on a
    // suspended connection.
    m_wakeups.wakeAll();
    if (m_daemon)
        m_daemon->stop();
    m_wakeups.finish();
    m_log.finish();
}

bool VideoServer::admit(const http::Address &client)
{
    switch (m_addresses.decide(client)) {
    case AddressLimit::Admission::Taken:
        return true;
    case AddressLimit::Admission::TooManyFromAddress:
        m_log.refused("quendal-videoservice: refused a connection from " + client.host() + ": "
                      + std::to_string(limits::PerAddress) + " are open from that address");
        return false;
    case AddressLimit::Admission::TooManyInAll:
        m_log.refused("quendal-videoservice: refused a connection from " + client.host() + ": "
                      + std::to_string(m_addresses.openFromOthers())
                      + " are open from other machines (room is kept for this one's)");
        return false;
    }
    // Any other decision refuses the connection.
    return false;
}

void VideoServer::opened(http::Connection connection)
{
    const http::Address client = connection.client();
    m_addresses.opened(client);
    // Registering the open time starts the head timeout that watch() checks.
    m_connections.opened(connection, client, Clock::now());
}

void VideoServer::closed(http::Connection connection)
{
    // Only a connection still known yields an address, so the count for that address is released
    // once.
    if (const std::optional<http::Address> client = m_connections.closed(connection))
        m_addresses.closed(*client);
}

// Runs on the Wakeups thread, not on the daemon's pool.
void VideoServer::watch(Clock::time_point now)
{
    for (const http::Address &client : m_connections.sweep(now)) {
        // The refusal line carries the sweep's own time, the same one passed to tick() below.
        m_log.refused("quendal-videoservice: cut a connection from " + client.host() + ": no complete request within "
                          + std::to_string(limits::HeadTimeout.count()) + " s",
                      now);
    }
    // A cut answer is logged when it ends, with its reason.
    m_connections.sweepAnswers(now, m_config.sendTimeout);
    m_log.tick(now);
}

void VideoServer::pauseUntil(http::Connection connection, Clock::time_point due)
{
    // Suspending before the wakeup is set means a due time already past finds the connection
    // suspended when resume() runs.
    connection.suspend();
    m_wakeups.at(due, [connection] { connection.resume(); });
}

http::Answer VideoServer::answer(const http::Request &request)
{
    http::Answer answered = route(request);
    // A refusal and a fault's answer end their connection (a fault may break its framing on purpose).
    if (answered.status >= 400 || !answered.remark.empty())
        answered.lastOnConnection = true;
    // After a whole answer the connection may carry another request: it is idle until then.
    const http::Connection connection = request.connection();
    // The lambda copies the connection handle and uses this, so it depends on the server outliving
    // the daemon, which stop() and the destructor ensure.
    answered.onEnd = [this, connection](bool complete) {
        if (!complete || m_stopping.load())
            return;
        connection.setIdleTimeout(limits::IdleTimeout);
        // Restarts the head timeout for the next request on the same connection.
        m_connections.awaitingHead(connection, Clock::now());
    };
    return answered;
}

http::Answer VideoServer::route(const http::Request &request)
{
    const http::Connection connection = request.connection();
    // The head has come, so the head timeout no longer applies; a zero idle timeout leaves timing
    // to the service's watch.
    m_connections.headComplete(connection);
    // From here the service's own watch times the answer: by the client's progress, not by the library's
    // last write (which a long send queue puts off however steadily the client reads).
    connection.setIdleTimeout(std::chrono::seconds(0));
    // Registered with no file; serveVideo registers again with the file when it streams one.
    m_connections.answering(connection, Clock::now(), std::nullopt);

    // The checks run in a fixed order, so a request that breaks several rules gets the first code:
    // 414, then 431, 400, 413 and 405. targetCut catches a target the library trimmed to
    // limits::RequestLine.
    if (request.targetCut()
        || requestLineLength(request.method(), request.target(), request.version()) > limits::RequestLine)
        return pageAnswer(414, "The request line is too long.");
    const HeaderFields headers = request.headers();
    if (headersTooLarge(headers))
        return pageAnswer(431, "The request's header fields are too large.");
    if (holdsControlCharacter(headers))
        return pageAnswer(400, "A header field holds a control character.");
    if (announcesBody(headers))
        return pageAnswer(413, "The service takes no request body.");
    if (request.method() != "GET" && request.method() != "HEAD") {
        http::Answer refused = pageAnswer(405, "Only GET and HEAD are answered.");
        refused.response.header("Allow", "GET, HEAD");
        return refused;
    }
    const RequestView view(request);
    // A target in absolute form ("GET http://host:port/watch?v=ID") is routed by its path.
    const std::optional<AbsoluteTarget> absolute = absoluteTarget(request.path());
    // Only the path is taken from an absolute target here; serveIndex reads its authority on its
    // own.
    const std::string_view path = absolute ? absolute->path : request.path();
    if (path == "/")
        return serveIndex(view);
    if (path == "/watch")
        return serveWatchPage(view);
    if (path == "/get_video")
        return serveVideo(view);
    return pageAnswer(404, "No such page.");
}

http::Answer VideoServer::serveIndex(const RequestView &request) const
{
    const http::Address local = request.request().connection().local();
    // A target in absolute form names the host itself, in place of the Host header.
    const std::optional<AbsoluteTarget> absolute = absoluteTarget(request.request().target());
    // With neither an absolute target nor a Host header the host is empty, and indexOrigin gets
    // the local address as its other input.
    const std::string_view host =
        absolute ? absolute->authority : request.header("Host").value_or(std::string_view());
    const std::string origin = indexOrigin(host, hostPart(local.host(), local.port()));
    return {200, html(indexPage(m_library.videos(), origin)), {}};
}

http::Answer VideoServer::serveWatchPage(const RequestView &request)
{
    const std::optional<Video> video = m_library.find(request.value("v").value_or(std::string()));
    if (!video)
        return pageAnswer(404, "No video with this id.");
    // A fault named in the query wins over the one configured for the video; an unknown mode is
    // refused before any page is built.
    const FaultRequest requested = requestedFault(request.value("fault"), m_config.allowFaults);
    if (requested.kind == FaultRequest::Kind::Unknown)
        return pageAnswer(400, "Unknown fault mode.");

    const bool asked = requested.kind == FaultRequest::Kind::Fault;
    const Fault fault = asked ? requested.fault : configuredFault(*video);
    const bool pageFault = fault.target() == FaultTarget::WatchPage;
    std::string title = video->title;
    if (fault.kind == FaultKind::TitleSpecials)
        title = TitleWithSpecials;
    else if (fault.kind == FaultKind::TitleLessThan)
        title = TitleWithLessThan;

    // A query fault that is not a page mode rides on the token as "TOKEN.MODE" so the page's video
    // link carries it; a page mode acts on this answer only.
    std::string t = m_token;
    if (asked && !pageFault)
        t += "." + fault.text();
    const WatchPage page = watchPageParts(video->id, title, t);
    // Page modes stream only for GET; a HEAD request gets the normal page's head.
    if (request.isGet()
        && (fault.kind == FaultKind::PageEndless || fault.kind == FaultKind::PageTrickle
            || fault.kind == FaultKind::PageHuge)) {
        return {200,
                made(planResponse(pagePlan(fault, page), HtmlType, std::nullopt, request.request().connection(),
                                  m_bodySettings, *this)),
                remarkOf(fault)};
    }
    return {200, html(page.text()), remarkOf(fault)};
}

http::Answer VideoServer::serveVideo(const RequestView &request)
{
    // Checks run in order: token (403), video id (404), fault mode (400), opening the file (404).
    const TokenCheck check = checkToken(request.value("t").value_or(std::string()), m_token, m_config.allowFaults);
    if (!check.valid)
        return pageAnswer(403, "Missing or wrong t.");
    const std::optional<Video> video = m_library.find(request.value("video_id").value_or(std::string()));
    if (!video)
        return pageAnswer(404, "No video with this id.");
    const FaultRequest requested = requestedFault(request.value("fault"), m_config.allowFaults);
    if (requested.kind == FaultRequest::Kind::Unknown)
        return pageAnswer(400, "Unknown fault mode.");
    posix::Result<VideoFile> file = VideoFile::open(video->path);
    if (!file)
        return pageAnswer(404, "The video cannot be read.");

    // Faults change GET answers only; HEAD is always answered normally. A page mode is not one of the
    // video's faults.
    Fault fault = requested.kind == FaultRequest::Kind::Fault ? requested.fault
                                                              : check.carriedFault.value_or(configuredFault(*video));
    if (!request.isGet() || fault.target() == FaultTarget::WatchPage)
        fault = Fault {};
    const std::string remark = remarkOf(fault);
    if (fault.kind == FaultKind::Http500)
        return pageAnswer(500, "The service failed (fault mode http500).", remark);

    const std::uint64_t size = file->size();
    const std::string tag = file->entityTag();
    const std::time_t modified = file->modified();
    const std::string type = contentTypeOf(*video);
    const http::Connection connection = request.request().connection();
    // Every answer that serves the file names its version, so that a client can resume it.
    auto describe = [&](http::Response &response) {
        response.header("Accept-Ranges", "bytes");
        response.header("ETag", tag);
        response.header("Last-Modified", http::httpDate(modified));
    };
    // A fault's answer skips the conditional and range handling below; its plan decides status and
    // body alone.
    if (!fault.isNone()) {
        BodyPlan plan = videoPlan(fault, size, m_config.rate);
        const auto status = static_cast<unsigned>(plan.status);
        http::Response response =
            made(planResponse(std::move(plan), type, std::move(*file), connection, m_bodySettings, *this));
        describe(response);
        return {status, std::move(response), remark};
    }

    const ConditionFields conditions {request.header("If-Match"), request.header("If-Unmodified-Since"),
                                      request.header("If-None-Match"), request.header("If-Modified-Since")};
    switch (evaluatePreconditions(conditions, {tag, modified}, true)) {
    case Precondition::NotModified: {
        // No body; the head is the one a 200 would have (with its Content-Length, where the library
        // sends one).
        http::Response unchanged = made(http::Response::file(file->takeDescriptor(), 0, size));
        unchanged.header("Content-Type", type);
        describe(unchanged);
        return {304, std::move(unchanged), {}};
    }
    case Precondition::Failed: {
        http::Answer failed = pageAnswer(412, "The video is not the version the request names.");
        describe(failed.response);
        return failed;
    }
    case Precondition::Proceed:
        break;
    }
    // A date names one version only when the file was not changed again within its second.
    const bool dateIsStrong = std::chrono::system_clock::now() - file->modifiedAt() >= std::chrono::seconds(1);
    // When If-Range does not hold, the Range header is not looked at.
    const RangeAnswer range = ifRangeHolds(request.header("If-Range"), tag, modified, dateIsStrong)
        ? answerRange(request.header("Range"), size)
        : RangeAnswer {};
    if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
        http::Answer refused = pageAnswer(416, "The range asked for lies beyond the end of the video.");
        refused.response.header("Content-Range", unsatisfiedRange(size));
        describe(refused.response);
        return refused;
    }
    const bool partial = range.kind == RangeAnswer::Kind::Part;
    const ByteRange bytes = partial ? range.range : ByteRange {0, size};
    const unsigned status = partial ? 206 : 200;
    // Unpaced, the library sends the bytes straight from the file.
    // The service watches the file while it is sent: one that becomes shorter ends its answer at once.
    if (request.isGet())
        m_connections.answering(connection, Clock::now(), sentFile(*file, bytes.first + bytes.length));
    http::Response response = [&] {
        // Without a rate, or for HEAD, the library sends straight from the descriptor; otherwise a
        // PlannedBody paces the same bytes with the same status.
        if (m_config.rate == 0 || !request.isGet()) {
            http::Response direct = made(http::Response::file(file->takeDescriptor(), bytes.first, bytes.length));
            direct.header("Content-Type", type);
            return direct;
        }
        return made(planResponse(filePlan(static_cast<int>(status), bytes, m_config.rate), type, std::move(*file),
                                 connection, m_bodySettings, *this));
    }();
    if (partial)
        response.header("Content-Range", contentRange(bytes, size));
    describe(response);
    return {status, std::move(response), {}};
}

Fault VideoServer::configuredFault(const Video &video) const
{
    // Configured faults are looked up by the video's file name, and only when faults are allowed.
    if (!m_config.allowFaults)
        return {};
    const auto found = m_config.faults.find(video.fileName);
    return found != m_config.faults.end() ? found->second : Fault {};
}

void VideoServer::ended(const http::Exchange &exchange)
{
    std::optional<CutReason> reason =
        m_connections.answerEnded(exchange.connection, exchange.complete, m_stopping.load());
    // A cut that the daemon timed out is reported as no progress, whatever reason the connection
    // watch gave.
    if (reason && exchange.timedOut)
        reason = CutReason::NoProgress;
    // A fault's answer says what it is in its remark; a cut is its plan.
    const bool toldAsCut = reason && exchange.answeredByHandler && exchange.remark.empty();
    const std::string line = logLine({exchange.client.host(), exchange.client.port(), exchange.method, exchange.target,
                                      static_cast<int>(exchange.status), exchange.bodyBytes, exchange.remark,
                                      toldAsCut ? reasonText(*reason) : "", exchange.announcedBytes});
    // Only the handler's own answers with a status from 1 to 399 go to the normal log; refusals,
    // errors and the daemon's own answers go through refused(), the channel built with
    // limits::RefusalLines and limits::RefusalWindow.
    if (exchange.answeredByHandler && exchange.status > 0 && exchange.status < 400)
        m_log.write(line);
    else
        m_log.refused(line);
}

} // namespace videoservice
