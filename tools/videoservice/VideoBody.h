#pragma once

#include "Fault.h"
#include "Pages.h"
#include "StopSignal.h"
#include "VideoFile.h"

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace videoservice {

inline constexpr std::uint64_t Unbounded = std::numeric_limits<std::uint64_t>::max();

// One stretch of a streamed body.
struct BodyPart
{
    enum class Kind { Text, File, Filler };
    Kind kind = Kind::Text;
    std::string text; // Text: the bytes; Filler: the pattern, repeated
    std::uint64_t offset = 0; // File: where the bytes start in the file
    std::uint64_t length = 0; // File and Filler: how many bytes (Unbounded: no end)
};

// How the body's end is told to the client.
enum class Framing {
    Length, // the HTTP library writes Content-Length: announcedLength
    ByHand, // only the headers of the plan; the connection ends after the body
    Chunked, // the HTTP library's chunked transfer encoding, plus the headers of the plan
};

// What happens after the last part: the answer ends normally, or the connection is cut (after a
// silence of BodySettings::stallLimit for Stall).
enum class Ending { Complete, Cut, Stall };

// An answer as data: status, hand-written headers, framing and the parts of the body.
struct BodyPlan
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // set in this order
    Framing framing = Framing::Length;
    std::uint64_t announcedLength = 0; // Framing::Length only
    std::vector<BodyPart> parts;
    Ending ending = Ending::Complete;
    std::uint64_t rate = 0; // body bytes per second, 0: no limit
};

// The /get_video answer for a file of `fileSize` bytes: the whole file, or what `fault` asks for.
BodyPlan videoPlan(const Fault &fault, std::uint64_t fileSize, std::uint64_t rate);

// The watch page answer for a page mode (page-endless, page-trickle, page-huge).
BodyPlan pagePlan(const Fault &fault, const WatchPage &page);

struct BodySettings
{
    std::chrono::steady_clock::duration stallLimit = std::chrono::minutes(5);
};

// Sets the plan's status, headers and body on the response. The body is streamed from `file` (which may
// be null when no part reads it) piece by piece, paced by the plan's rate; it ends early when the client
// goes, a write fails or the service stops. Body bytes sent are counted in currentAnswer().
void attachBody(httplib::Response &response, BodyPlan plan, const std::string &contentType,
                std::shared_ptr<VideoFile> file, const BodySettings &settings, const StopSignal &stop);

} // namespace videoservice
