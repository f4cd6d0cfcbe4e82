#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace videoservice {

// A deliberate misbehaviour of the service, chosen per video or per request, so that clients can be
// tested against broken answers.
enum class FaultKind {
    None,
    Cut,
    Chunked,
    ZeroLength,
    HugeLength,
    NegativeLength,
    Stall,
    Reset,
    Http500,
    TitleSpecials,
    TitleLessThan,
};

// How a fault is answered: by the watch page, by the normal HTTP layer, or on the raw socket
// (framing that the HTTP layer would refuse to produce).
enum class FaultLayer { None, WatchPage, Http, RawSocket };

struct FaultInfo
{
    FaultKind kind;
    const char *name;
    FaultLayer layer;
    bool takesBytes; // accepts ":N", the number of body bytes sent before the fault strikes
    const char *help;
};

struct Fault
{
    FaultKind kind = FaultKind::None;
    std::optional<std::uint64_t> bytes;

    const FaultInfo &info() const;
    FaultLayer layer() const { return info().layer; }
    bool isNone() const { return kind == FaultKind::None; }
    // The canonical text, e.g. "cut" or "stall:4096"; parseFault() reads it back.
    std::string text() const;
};

// Every mode, in the order --help lists them.
const std::vector<FaultInfo> &faultTable();

// Reads "MODE" or "MODE:N"; nothing for an unknown mode or a malformed byte count.
std::optional<Fault> parseFault(std::string_view text);

// The titles the title modes put on the watch page.
inline constexpr const char *TitleWithSpecials = "a/b\\c*d:e?f>g|h\"i";
inline constexpr const char *TitleWithLessThan = "before<after";

// The Content-Length announced by the huge-length mode: beyond the 32-bit signed range.
inline constexpr std::uint64_t HugeContentLength = 3000000000ULL;

} // namespace videoservice
