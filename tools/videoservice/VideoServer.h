#pragma once

#include "Library.h"
#include "ServiceConfig.h"
#include "StopSignal.h"
#include "VideoBody.h"

#include "platform/Result.h"

#include <httplib.h>

#include <memory>
#include <string>

namespace videoservice {

// The video service: an index at "/", watch pages at "/watch?v=ID" and the files at
// "/get_video?video_id=ID&t=TOKEN". TOKEN is random for each start of the service. With
// ServiceConfig::allowFaults, a fault can be chosen per video (ServiceConfig::faults) or per request
// ("fault=MODE" on either path; on "/watch" a mode for the video is carried inside the page's t value as
// "TOKEN.MODE"). Built on the HTTP library's public interface only: its settings, handlers, content
// providers, task queue and socket options.
class VideoServer
{
public:
    VideoServer(const ServiceConfig &config, const StopSignal &stop);
    VideoServer(const VideoServer &) = delete;
    VideoServer &operator=(const VideoServer &) = delete;

    // Binds the listening socket, refusing an address and port that another socket already listens on:
    // the port bound (port 0 takes a free one).
    posix::Result<int> bind(const std::string &address, int port);
    // Serves until stop(); false when the listen loop failed.
    bool run();
    void stop() { m_http.stop(); }
    // After run(): true when every connection had ended before it returned.
    bool drained() const { return *m_drained; }

    const Library &library() const { return m_library; }

private:
    void serveIndex(const httplib::Request &request, httplib::Response &response) const;
    void serveWatchPage(const httplib::Request &request, httplib::Response &response) const;
    void serveVideo(const httplib::Request &request, httplib::Response &response) const;
    void logRequest(const httplib::Request &request, const httplib::Response &response) const;
    Fault configuredFault(const Video &video) const;

    httplib::Server m_http;
    Library m_library;
    ServiceConfig m_config;
    BodySettings m_bodySettings;
    const StopSignal &m_stop;
    std::string m_token;
    int m_listeningSocket = -1;
    std::shared_ptr<bool> m_drained = std::make_shared<bool>(true);
};

} // namespace videoservice
