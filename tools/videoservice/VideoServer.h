#pragma once

#include "AddressLimit.h"
#include "Library.h"
#include "OpenConnections.h"
#include "ServiceConfig.h"
#include "ServiceLog.h"
#include "VideoBody.h"
#include "Wakeups.h"

#include "http/Daemon.h"

#include "platform/Descriptor.h"
#include "platform/Result.h"

#include <atomic>
#include <memory>
#include <string>

namespace videoservice {

class RequestView;

// The video service: an index at "/", watch pages at "/watch?v=ID" and the files at
// "/get_video?video_id=ID&t=TOKEN". TOKEN is random for each start of the service. With
// ServiceConfig::allowFaults, a fault can be chosen per video (ServiceConfig::faults) or per request
// ("fault=MODE" on either path; on "/watch" a mode for the video is carried inside the page's t value as
// "TOKEN.MODE").
//
// It answers the HTTP daemon's callbacks: which connections to take (at most limits::PerAddress from
// one address, this machine's own not counted), the requests, and the log line of each. Its own thread
// (Wakeups) resumes paced and stalled answers when they are due and cuts connections whose request head
// has not come within limits::HeadTimeout.
class VideoServer final : public http::Handler, private BodyClock
{
public:
    explicit VideoServer(const ServiceConfig &config);
    ~VideoServer() override;
    VideoServer(const VideoServer &) = delete;
    VideoServer &operator=(const VideoServer &) = delete;

    // Serves on `listening` (see http::listenOn()) with at most `connections` open at once.
    posix::Result<void> start(posix::Descriptor listening, unsigned connections);
    // Resumes every paused answer, ends every connection and the daemon (once).
    void stop();

    const Library &library() const { return m_library; }

    bool admit(const http::Address &client) override;
    void opened(http::Connection connection) override;
    void closed(http::Connection connection) override;
    http::Answer answer(const http::Request &request) override;
    void ended(const http::Exchange &exchange) override;

private:
    bool stopping() const override { return m_stopping.load(); }
    Clock::time_point now() const override { return Clock::now(); }
    void pauseUntil(http::Connection connection, Clock::time_point due) override;

    http::Answer route(const http::Request &request);
    http::Answer serveIndex(const RequestView &request) const;
    http::Answer serveWatchPage(const RequestView &request);
    http::Answer serveVideo(const RequestView &request);
    Fault configuredFault(const Video &video) const;
    void watch(Clock::time_point now);

    Library m_library;
    ServiceConfig m_config;
    BodySettings m_bodySettings;
    std::string m_token;
    std::atomic<bool> m_stopping {false};
    ServiceLog m_log;
    AddressLimit m_addresses;
    OpenConnections<http::Connection> m_connections;
    Wakeups m_wakeups;
    std::unique_ptr<http::Daemon> m_daemon;
};

} // namespace videoservice
