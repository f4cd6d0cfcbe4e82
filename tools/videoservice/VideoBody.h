#pragma once

#include "Fault.h"
#include "Pacer.h"
#include "Pages.h"
#include "Ranges.h"
#include "VideoFile.h"

#include "http/Daemon.h"
#include "http/Response.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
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
    ByHand, // only the headers of the plan; the body is sent as it is and the connection ends after it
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

// The bytes `range` of the file, paced at `rate`, with `status`.
BodyPlan filePlan(int status, const ByteRange &range, std::uint64_t rate);

// The watch page answer for a page mode (page-endless, page-trickle, page-huge).
BodyPlan pagePlan(const Fault &fault, const WatchPage &page);

// What a streamed body needs of the service while it runs: whether the service is stopping, the time,
// and a pause of its connection until a given time (the connection is suspended, so that no thread
// waits; at a stop it is resumed at once).
class BodyClock
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~BodyClock() = default;
    virtual bool stopping() const = 0;
    virtual Clock::time_point now() const = 0;
    virtual void pauseUntil(http::Connection connection, Clock::time_point due) = 0;
};

struct BodySettings
{
    std::chrono::steady_clock::duration stallLimit = std::chrono::minutes(5);
};

// The body of a plan as the HTTP library reads it: piece by piece, each no sooner than the plan's rate
// allows, ending early when the service stops or the file ends before its time.
class PlannedBody final : public http::BodySource
{
public:
    PlannedBody(BodyPlan plan, std::optional<VideoFile> file, http::Connection connection,
                const BodySettings &settings, BodyClock &clock);

    std::ptrdiff_t read(std::uint64_t position, char *buffer, std::size_t size) override;

private:
    std::size_t fill(const BodyPart &part, char *buffer, std::size_t size) const;
    std::ptrdiff_t finish();

    BodyPlan m_plan;
    std::optional<VideoFile> m_file;
    http::Connection m_connection;
    BodySettings m_settings;
    BodyClock &m_clock;
    std::optional<Pacer> m_pacer; // from the first piece asked for
    std::size_t m_part = 0;
    std::uint64_t m_done = 0; // bytes sent of the current part
    std::uint64_t m_sent = 0; // bytes sent of the whole body
    bool m_stalled = false;
};

// The response for a plan: its status is the plan's, its body a PlannedBody (reading `file` when a part
// needs it), its framing as planned.
posix::Result<http::Response> planResponse(BodyPlan plan, const std::string &contentType,
                                           std::optional<VideoFile> file, http::Connection connection,
                                           const BodySettings &settings, BodyClock &clock);

} // namespace videoservice
