#include "VideoServer.h"

#include "Pages.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <regex>

namespace videoservice {

namespace {

// Stalled connections keep their worker busy, so there are plenty of workers.
constexpr size_t WorkerThreads = 32;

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
    response.set_content(errorPage(status, message), "text/html; charset=utf-8");
}

// The fault asked for with "fault=MODE": nothing when none was asked for; false when the mode is unknown.
bool requestedFault(const httplib::Request &request, std::optional<Fault> &fault)
{
    if (!request.has_param("fault"))
        return true;
    fault = parseFault(request.get_param_value("fault"));
    return fault.has_value();
}

// The request target for the log: the t value hidden, control characters escaped.
std::string loggedTarget(const std::string &target)
{
    static const std::regex tokenValue("([?&]t=)[^&]*");
    const std::string masked = std::regex_replace(target, tokenValue, "$1***");
    std::string result;
    for (const char c : masked) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            result += escaped;
        } else {
            result += c;
        }
    }
    return result;
}

std::string hostPart(const std::string &address, int port)
{
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

} // namespace

VideoServer::VideoServer(const ServiceConfig &config, const StopSignal &stop)
    : m_library(config.library, config.titles)
    , m_faults(config.faults)
    , m_bodySettings {config.rate, config.stallLimit}
    , m_stop(stop)
    , m_token(randomToken())
{
    new_task_queue = [] { return new httplib::ThreadPool(WorkerThreads); };
    Get("/", [this](const httplib::Request &request, httplib::Response &response) {
        serveIndex(request, response);
    });
    Get("/watch", [this](const httplib::Request &request, httplib::Response &response) {
        serveWatchPage(request, response);
    });
    Get("/get_video", [this](const httplib::Request &request, httplib::Response &response) {
        serveVideo(request, response);
    });
    set_error_handler([](const httplib::Request &, httplib::Response &response) {
        if (response.body.empty() && !response.content_provider_)
            response.set_content(errorPage(response.status, "The request cannot be answered."),
                                 "text/html; charset=utf-8");
    });
    set_logger([this](const httplib::Request &request, const httplib::Response &response) {
        logRequest(request, response);
    });
}

bool VideoServer::process_and_close_socket(socket_t sock)
{
    using std::chrono::microseconds;
    using std::chrono::seconds;
    const auto readTimeout = seconds(read_timeout_sec_) + microseconds(read_timeout_usec_);
    const auto writeTimeout = seconds(write_timeout_sec_) + microseconds(write_timeout_usec_);
    Connection connection(sock, m_stop, readTimeout, writeTimeout);
    Connection::Scope scope(connection);

    bool served = false;
    for (size_t left = keep_alive_max_count_; left > 0 && !m_stop.raised(); --left) {
        if (!connection.waitForRequest(seconds(keep_alive_timeout_sec_)))
            break;
        bool closed = false;
        served = process_request(connection, left == 1, closed,
                                 [&connection](httplib::Request &) { connection.beginRequest(); });
        if (!served || closed || connection.takenOver())
            break;
    }
    return served;
}

void VideoServer::serveIndex(const httplib::Request &request, httplib::Response &response) const
{
    std::string host = request.get_header_value("Host");
    if (host.empty())
        host = hostPart(request.local_addr, request.local_port);
    response.set_content(indexPage(m_library.videos(), "http://" + host), "text/html; charset=utf-8");
}

void VideoServer::serveWatchPage(const httplib::Request &request, httplib::Response &response) const
{
    const std::optional<Video> video = m_library.find(request.get_param_value("v"));
    if (!video)
        return answerPage(response, 404, "No video with this id.");
    std::optional<Fault> requested;
    if (!requestedFault(request, requested))
        return answerPage(response, 400, "Unknown fault mode.");

    const Fault fault = requested.value_or(configuredFault(*video));
    std::string title = video->title;
    if (fault.kind == FaultKind::TitleSpecials)
        title = TitleWithSpecials;
    else if (fault.kind == FaultKind::TitleLessThan)
        title = TitleWithLessThan;

    std::string t = m_token;
    if (requested && requested->layer() != FaultLayer::WatchPage)
        t += "." + requested->text();
    if (Connection *connection = Connection::current(); connection && !fault.isNone())
        connection->setNote("fault=" + fault.text());
    response.set_content(watchPage(video->id, title, t), "text/html; charset=utf-8");
}

void VideoServer::serveVideo(const httplib::Request &request, httplib::Response &response) const
{
    const TokenCheck check = checkToken(request.get_param_value("t"));
    if (!check.valid)
        return answerPage(response, 403, "Missing or wrong t.");
    const std::optional<Video> video = m_library.find(request.get_param_value("video_id"));
    if (!video)
        return answerPage(response, 404, "No video with this id.");
    std::optional<Fault> requested;
    if (!requestedFault(request, requested))
        return answerPage(response, 400, "Unknown fault mode.");
    const std::shared_ptr<VideoFile> file = VideoFile::open(video->path);
    Connection *connection = Connection::current();
    if (!file || !connection)
        return answerPage(response, 404, "The video cannot be read.");

    // Faults change GET answers only; HEAD is always answered normally.
    Fault fault = requested ? *requested : check.carriedFault.value_or(configuredFault(*video));
    if (request.method != "GET")
        fault = Fault {};
    if (!fault.isNone())
        connection->setNote("fault=" + fault.text());

    const std::string type = contentTypeOf(*video);
    switch (fault.layer()) {
    case FaultLayer::RawSocket:
        response.status = answerRaw(*connection, *file, type, fault, m_bodySettings, m_stop);
        return;
    case FaultLayer::Http:
        if (fault.kind == FaultKind::Http500)
            return answerPage(response, 500, "The service failed (fault mode http500).");
        return answerChunked(response, file, type, *connection, m_bodySettings, m_stop);
    case FaultLayer::None:
    case FaultLayer::WatchPage:
        return answerWithLength(response, file, type, *connection, m_bodySettings, m_stop);
    }
}

VideoServer::TokenCheck VideoServer::checkToken(std::string_view t) const
{
    const std::size_t dot = t.find('.');
    if (t.substr(0, dot) != m_token)
        return {};
    if (dot == std::string_view::npos)
        return {true, std::nullopt};
    const std::optional<Fault> carried = parseFault(t.substr(dot + 1));
    if (!carried)
        return {};
    return {true, carried};
}

Fault VideoServer::configuredFault(const Video &video) const
{
    const auto found = m_faults.find(video.fileName);
    return found != m_faults.end() ? found->second : Fault {};
}

void VideoServer::logRequest(const httplib::Request &request, const httplib::Response &response) const
{
    static std::mutex logMutex;
    const Connection *connection = Connection::current();
    std::uint64_t bytes = connection ? connection->bodyBytes() : 0;
    if (request.method != "HEAD")
        bytes += response.body.size();
    std::string line = hostPart(request.remote_addr, request.remote_port) + " "
        + (request.method.empty() ? "-" : request.method) + " " + loggedTarget(request.target) + " "
        + std::to_string(response.status) + " " + std::to_string(bytes) + " bytes";
    if (connection && !connection->note().empty())
        line += " " + connection->note();
    line += "\n";
    const std::lock_guard<std::mutex> lock(logMutex);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace videoservice
