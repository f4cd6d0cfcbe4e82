#pragma once

#include "Library.h"
#include "ServiceConfig.h"
#include "StopSignal.h"
#include "VideoBody.h"

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

namespace videoservice {

// The video service: an index at "/", watch pages at "/watch?v=ID" and the files at
// "/get_video?video_id=ID&t=TOKEN". TOKEN is random for each start of the service. A fault can be
// chosen per video (ServiceConfig::faults) or per request ("fault=MODE" on either path; on
// "/watch" a non-title mode is carried inside the page's t value as "TOKEN.MODE").
class VideoServer : public httplib::Server
{
public:
    VideoServer(const ServiceConfig &config, const StopSignal &stop);

    const std::string &token() const { return m_token; }
    const Library &library() const { return m_library; }

private:
    // Serves one accepted socket through Connection, so that a raw answer can take it over.
    bool process_and_close_socket(socket_t sock) override;

    void serveIndex(const httplib::Request &request, httplib::Response &response) const;
    void serveWatchPage(const httplib::Request &request, httplib::Response &response) const;
    void serveVideo(const httplib::Request &request, httplib::Response &response) const;
    void logRequest(const httplib::Request &request, const httplib::Response &response) const;

    struct TokenCheck
    {
        bool valid = false;
        std::optional<Fault> carriedFault;
    };
    TokenCheck checkToken(std::string_view t) const;
    Fault configuredFault(const Video &video) const;

    Library m_library;
    std::map<std::string, Fault> m_faults;
    BodySettings m_bodySettings;
    const StopSignal &m_stop;
    std::string m_token;
};

} // namespace videoservice
