#pragma once

#include "Connection.h"
#include "Fault.h"
#include "Pacer.h"
#include "VideoFile.h"

#include <httplib.h>

#include <memory>
#include <string>

namespace videoservice {

struct BodySettings
{
    std::uint64_t rate = 0; // bytes per second, 0: no limit
    Connection::Duration stallLimit = std::chrono::minutes(5);
};

// The file's bytes with a Content-Length, streamed from disk piece by piece.
void answerWithLength(httplib::Response &response, std::shared_ptr<VideoFile> file,
                      const std::string &contentType, Connection &connection, const BodySettings &settings,
                      const StopSignal &stop);

// The file's bytes with chunked transfer encoding and no Content-Length.
void answerChunked(httplib::Response &response, std::shared_ptr<VideoFile> file,
                   const std::string &contentType, Connection &connection, const BodySettings &settings,
                   const StopSignal &stop);

// A fault whose framing the HTTP layer would not produce, written on the raw socket; the connection
// is taken over and ends after this answer. Returns the status code sent, for the log.
int answerRaw(Connection &connection, const VideoFile &file, const std::string &contentType,
              const Fault &fault, const BodySettings &settings, const StopSignal &stop);

} // namespace videoservice
