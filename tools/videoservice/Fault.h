#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace videoservice {

// A deliberate misbehaviour of the service, chosen per video or per request, so that clients can be
// tested against broken answers. Faults are answered only by a service started with --allow-faults.
enum class FaultKind {
    None,
    Cut,
    Chunked,
    ZeroLength,
    HugeLength,
    NegativeLength,
    Stall,
    Http500,
    Status,
    Partial,
    ChunkedLength,
    DoubleLength,
    Endless,
    EndlessHuge,
    TitleSpecials,
    TitleLessThan,
    PageEndless,
    PageTrickle,
    PageHuge,
};

// Which answer a fault changes: the watch page, or the /get_video answer.
enum class FaultTarget { None, WatchPage, Video };

// What may follow the mode's name after a colon.
enum class FaultArgument {
    None,
    OptionalBytes, // ":N", the number of body bytes sent before the fault strikes
    StatusCode, // ":CODE", required, 200 to 399
    PageSize, // ":N", required, the size of the whole page in bytes
};

struct FaultInfo
{
    FaultKind kind;
    const char *name;
    FaultTarget target;
    FaultArgument argument;
    const char *help;
};

struct Fault
{
    FaultKind kind = FaultKind::None;
    std::optional<std::uint64_t> number; // the value after the colon, when there is one

    const FaultInfo &info() const;
    FaultTarget target() const { return info().target; }
    bool isNone() const { return kind == FaultKind::None; }
    // The canonical text, e.g. "cut" or "status:302"; parseFault() reads it back.
    std::string text() const;
};

// Every mode, in the order --help lists them.
const std::vector<FaultInfo> &faultTable();

// Reads "MODE" or "MODE:N"; nothing for an unknown mode, a missing or malformed number, or a number out
// of the mode's range.
std::optional<Fault> parseFault(std::string_view text);

// The titles the title modes put on the watch page.
inline constexpr const char *TitleWithSpecials = "a/b\\c*d:e?f>g|h\"i";
inline constexpr const char *TitleWithLessThan = "before<after";

// The Content-Length announced by the huge-length and endless-huge modes: beyond the 32-bit signed range.
inline constexpr std::uint64_t HugeContentLength = 3000000000ULL;

// The pace of the page-trickle mode.
inline constexpr std::uint64_t TrickleBytesPerSecond = 2;

} // namespace videoservice
