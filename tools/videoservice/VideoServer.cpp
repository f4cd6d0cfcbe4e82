#include "VideoServer.h"

#include "ConnectionPool.h"
#include "Limits.h"
#include "LogLine.h"
#include "Pages.h"
#include "RequestParts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>

namespace videoservice {

namespace {

constexpr const char *HtmlType = "text/html; charset=utf-8";

struct ContentType
{
    const char *extension;
    const char *type;
};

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

void answerPage(httplib::Response &response, int status, std::string_view message)
{
    response.status = status;
    response.set_content(errorPage(status, message), HtmlType);
}

std::optional<std::string> parameter(const httplib::Request &request, const char *name)
{
    if (!request.has_param(name))
        return std::nullopt;
    return request.get_param_value(name);
}

void noteFault(const Fault &fault)
{
    if (!fault.isNone())
        currentAnswer().note = "fault=" + fault.text();
}

// The options of the listening socket, instead of the library's default, which sets SO_REUSEPORT and so
// lets a second service listen on a port already taken. SO_REUSEADDR only allows a restart while old
// connections linger; TCP_DEFER_ACCEPT keeps connections that send nothing in the kernel.
void setListeningOptions(int socket)
{
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#ifdef TCP_DEFER_ACCEPT
    const int defer = limits::DeferAcceptSeconds;
    ::setsockopt(socket, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
#endif
}

} // namespace

VideoServer::VideoServer(const ServiceConfig &config, const StopSignal &stop)
    : m_library(config.library, config.titles)
    , m_config(config)
    , m_bodySettings {config.stallLimit}
    , m_stop(stop)
    , m_token(randomToken())
{
    const std::shared_ptr<bool> drained = m_drained;
    m_http.new_task_queue = [drained] {
        return new ConnectionPool(limits::Workers, limits::StopGrace, drained);
    };
    m_http.set_read_timeout(limits::ReadTimeout.count(), 0);
    m_http.set_write_timeout(limits::WriteTimeout.count(), 0);
    m_http.set_keep_alive_max_count(limits::RequestsPerConnection);
    m_http.set_keep_alive_timeout(limits::KeepAliveTimeout.count());
    m_http.set_payload_max_length(limits::RequestBody);
    m_http.set_tcp_nodelay(true);
    m_http.set_socket_options([this](socket_t socket) {
        setListeningOptions(socket);
        m_listeningSocket = socket;
    });

    m_http.set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        // Every answer is the whole resource: the ranges the library parsed from a Range header are
        // dropped, so that it applies none of them to the answer (docs/videoservice.md, Range).
        const_cast<httplib::Request &>(request).ranges.clear();
        currentAnswer() = AnswerRecord {};
        if (headersTooLarge(request.headers)) {
            answerPage(response, 431, "The request's header fields are too large.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_http.Get("/", [this](const httplib::Request &request, httplib::Response &response) {
        serveIndex(request, response);
    });
    m_http.Get("/watch", [this](const httplib::Request &request, httplib::Response &response) {
        serveWatchPage(request, response);
    });
    m_http.Get("/get_video", [this](const httplib::Request &request, httplib::Response &response) {
        serveVideo(request, response);
    });
    // The library's own answers (unknown path 404, bad request 400, 414, 413, 416) get a short page.
    m_http.set_error_handler([](const httplib::Request &, httplib::Response &response) {
        if (response.body.empty())
            response.set_content(errorPage(response.status, "The request cannot be answered."), HtmlType);
    });
    m_http.set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        logRequest(request, response);
    });
}

posix::Result<int> VideoServer::bind(const std::string &address, int port)
{
    errno = 0;
    const int bound =
        port == 0 ? m_http.bind_to_any_port(address) : (m_http.bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        const int code = errno;
        return code != 0 ? posix::systemFailure(code) : posix::Failure {"the address cannot be used"};
    }
    // The library listens with a backlog of 5, too few for a burst of connections; listening again on
    // the same socket only sets a longer one (the kernel caps it at net.core.somaxconn).
    ::listen(m_listeningSocket, limits::ListenBacklog);
    return bound;
}

bool VideoServer::run()
{
    return m_http.listen_after_bind();
}

void VideoServer::serveIndex(const httplib::Request &request, httplib::Response &response) const
{
    const std::string origin =
        indexOrigin(request.get_header_value("Host"), hostPart(request.local_addr, request.local_port));
    response.set_content(indexPage(m_library.videos(), origin), HtmlType);
}

void VideoServer::serveWatchPage(const httplib::Request &request, httplib::Response &response) const
{
    const std::optional<Video> video = m_library.find(request.get_param_value("v"));
    if (!video)
        return answerPage(response, 404, "No video with this id.");
    const FaultRequest requested = requestedFault(parameter(request, "fault"), m_config.allowFaults);
    if (requested.kind == FaultRequest::Kind::Unknown)
        return answerPage(response, 400, "Unknown fault mode.");

    const bool asked = requested.kind == FaultRequest::Kind::Fault;
    const Fault fault = asked ? requested.fault : configuredFault(*video);
    const bool pageFault = fault.target() == FaultTarget::WatchPage;
    std::string title = video->title;
    if (fault.kind == FaultKind::TitleSpecials)
        title = TitleWithSpecials;
    else if (fault.kind == FaultKind::TitleLessThan)
        title = TitleWithLessThan;

    std::string t = m_token;
    if (asked && !pageFault)
        t += "." + fault.text();
    noteFault(fault);
    const WatchPage page = watchPageParts(video->id, title, t);
    if (fault.kind == FaultKind::PageEndless || fault.kind == FaultKind::PageTrickle
        || fault.kind == FaultKind::PageHuge)
        return attachBody(response, pagePlan(fault, page), HtmlType, nullptr, m_bodySettings, m_stop);
    response.set_content(page.text(), HtmlType);
}

void VideoServer::serveVideo(const httplib::Request &request, httplib::Response &response) const
{
    const TokenCheck check = checkToken(request.get_param_value("t"), m_token, m_config.allowFaults);
    if (!check.valid)
        return answerPage(response, 403, "Missing or wrong t.");
    const std::optional<Video> video = m_library.find(request.get_param_value("video_id"));
    if (!video)
        return answerPage(response, 404, "No video with this id.");
    const FaultRequest requested = requestedFault(parameter(request, "fault"), m_config.allowFaults);
    if (requested.kind == FaultRequest::Kind::Unknown)
        return answerPage(response, 400, "Unknown fault mode.");
    posix::Result<std::shared_ptr<VideoFile>> file = VideoFile::open(video->path);
    if (!file)
        return answerPage(response, 404, "The video cannot be read.");

    // Faults change GET answers only; HEAD is always answered normally. A page mode is not one of the
    // video's faults.
    Fault fault = requested.kind == FaultRequest::Kind::Fault
        ? requested.fault
        : check.carriedFault.value_or(configuredFault(*video));
    if (request.method != "GET" || fault.target() == FaultTarget::WatchPage)
        fault = Fault {};
    noteFault(fault);
    if (fault.kind == FaultKind::Http500)
        return answerPage(response, 500, "The service failed (fault mode http500).");
    response.set_header("Accept-Ranges", "none");
    BodyPlan plan = videoPlan(fault, (*file)->size(), m_config.rate);
    attachBody(response, std::move(plan), contentTypeOf(*video), std::move(*file), m_bodySettings, m_stop);
}

Fault VideoServer::configuredFault(const Video &video) const
{
    if (!m_config.allowFaults)
        return {};
    const auto found = m_config.faults.find(video.fileName);
    return found != m_config.faults.end() ? found->second : Fault {};
}

void VideoServer::logRequest(const httplib::Request &request, const httplib::Response &response) const
{
    static std::mutex logMutex;
    AnswerRecord &record = currentAnswer();
    std::uint64_t bytes = record.bodyBytes;
    if (request.method != "HEAD")
        bytes += response.body.size();
    const std::string line = logLine({request.remote_addr, request.remote_port, request.method,
                                      request.target, response.status, bytes, record.note});
    record = AnswerRecord {};
    const std::lock_guard<std::mutex> lock(logMutex);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace videoservice
