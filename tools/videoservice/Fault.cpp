/*
 * Keeps the table of fault modes and converts between a mode's text and a Fault. parseFault()
 * splits "MODE:N" at the first colon, finds the mode by exact name in faultTable(), and checks the
 * number with numberFits() against the kind of argument the mode takes. Fault::text() writes the
 * same form back from the table entry's name, so a parsed fault prints as it was given. The table
 * is built once and its order is the order modes are listed in.
 */
#include "Fault.h"

#include <charconv>

namespace videoservice {

namespace {

using Argument = FaultArgument;
using Target = FaultTarget;

// Whether a number after the colon is allowed: never for a mode without an argument, any value for
// byte counts and page sizes, and only 200 to 399 for a status code, so "status:404" fits but
// "status:600" does not.
bool numberFits(FaultArgument argument, std::uint64_t number)
{
    switch (argument) {
    case Argument::None:
        return false;
    case Argument::OptionalBytes:
    case Argument::PageSize:
        return true;
    case Argument::StatusCode:
        return number >= 200 && number <= 399;
    }
    // Reached only for a value outside the enumerators, which is then taken as not fitting.
    return false;
}

} // namespace

const std::vector<FaultInfo> &faultTable()
{
    // A function-local static is initialised once, on the first call even with concurrent callers,
    // and returned by reference, so the name and help pointers stay valid for the program's life.
    static const std::vector<FaultInfo> table = {
        {FaultKind::None, "none", Target::None, Argument::None,
         "a normal answer (overrides a per-video fault)"},
        {FaultKind::Cut, "cut", Target::Video, Argument::OptionalBytes,
         "announce the full Content-Length, send N bytes (default: half the file), close"},
        {FaultKind::Chunked, "chunked", Target::Video, Argument::None,
         "no Content-Length: the whole file with chunked transfer encoding"},
        {FaultKind::ZeroLength, "zero-length", Target::Video, Argument::None,
         "Content-Length: 0 and no body"},
        {FaultKind::HugeLength, "huge-length", Target::Video, Argument::OptionalBytes,
         "Content-Length: 3000000000, send N bytes (default 1024), close"},
        {FaultKind::NegativeLength, "negative-length", Target::Video, Argument::None,
         "Content-Length: -5 and no body, close"},
        {FaultKind::Stall, "stall", Target::Video, Argument::OptionalBytes,
         "announce the full Content-Length, send N bytes (default: half the file), then send nothing "
         "more for --stall-seconds (or until the service stops), close"},
        {FaultKind::Http500, "http500", Target::Video, Argument::None, "HTTP 500 with a short error page"},
        {FaultKind::Status, "status", Target::Video, Argument::StatusCode,
         "answer with status CODE (200 to 399; a 3xx has no Location) and the whole file with its "
         "Content-Length, as a normal answer otherwise"},
        {FaultKind::Partial, "partial", Target::Video, Argument::None,
         "206 with a Content-Range for the first half of the file and that half, to a request without Range"},
        {FaultKind::ChunkedLength, "chunked-length", Target::Video, Argument::None,
         "Transfer-Encoding: chunked together with Content-Length (the file's size), the body chunk-encoded"},
        {FaultKind::DoubleLength, "double-length", Target::Video, Argument::None,
         "two Content-Length headers, half the file's size first, then the size; the whole file"},
        {FaultKind::Endless, "endless", Target::Video, Argument::None,
         "no Content-Length, a body that never ends (until the client goes or the service stops)"},
        {FaultKind::EndlessHuge, "endless-huge", Target::Video, Argument::None,
         "Content-Length: 3000000000 and a body that never ends"},
        {FaultKind::TitleSpecials, "title-specials", Target::WatchPage, Argument::None,
         "watch page title a/b\\c*d:e?f>g|h\"i (the eight characters a file name cannot hold except <, "
         "and a double quote)"},
        {FaultKind::TitleLessThan, "title-lt", Target::WatchPage, Argument::None,
         "watch page title before<after (a title capture stops at the <)"},
        {FaultKind::PageEndless, "page-endless", Target::WatchPage, Argument::None,
         "the watch page's start, title and values included, then a body that never ends"},
        {FaultKind::PageTrickle, "page-trickle", Target::WatchPage, Argument::None,
         "the watch page, with its Content-Length, sent at 2 bytes per second"},
        {FaultKind::PageHuge, "page-huge", Target::WatchPage, Argument::PageSize,
         "the watch page padded to N bytes (title and values near the start)"},
    };
    return table;
}

const FaultInfo &Fault::info() const
{
    // Linear search by kind; a kind missing from the table gets the first entry, the "none" mode.
    for (const FaultInfo &entry : faultTable()) {
        if (entry.kind == kind)
            return entry;
    }
    return faultTable().front();
}

std::string Fault::text() const
{
    std::string result = info().name;
    // The number is written only when set: {Cut, no number} gives "cut", {Status, 302} gives
    // "status:302".
    if (number)
        result += ':' + std::to_string(*number);
    return result;
}

std::optional<Fault> parseFault(std::string_view text)
{
    // With no colon, find() gives npos and substr(0, npos) takes the whole text as the name;
    // "status:302" gives the name "status".
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    for (const FaultInfo &entry : faultTable()) {
        if (name != entry.name)
            continue;
        Fault fault {entry.kind, std::nullopt};
        if (colon == std::string_view::npos) {
            // Status and page-size modes need a number, so a bare "status" or "page-huge" is
            // refused; modes with optional bytes accept the bare name and leave the number unset.
            const bool numberRequired =
                entry.argument == Argument::StatusCode || entry.argument == Argument::PageSize;
            return numberRequired ? std::nullopt : std::optional<Fault>(fault);
        }
        const std::string_view digits = text.substr(colon + 1);
        std::uint64_t number = 0;
        // from_chars reads only decimal digits into an unsigned value: no sign or blanks, and a
        // value past 64 bits sets an error.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Each failure is refused: an empty "cut:", a non-number "cut:x", trailing text "cut:10k",
        // a number for a mode without one such as "none:5", or an out-of-range "status:600".
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()
            || !numberFits(entry.argument, number))
            return std::nullopt;
        fault.number = number;
        return fault;
    }
    // No entry matched; the comparison is exact, so "Cut" is unknown.
    return std::nullopt;
}

} // namespace videoservice
