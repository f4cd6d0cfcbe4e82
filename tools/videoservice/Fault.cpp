#include "Fault.h"

#include <charconv>

namespace videoservice {

const std::vector<FaultInfo> &faultTable()
{
    static const std::vector<FaultInfo> table = {
        {FaultKind::None, "none", FaultLayer::None, false, "a normal answer (overrides a per-video fault)"},
        {FaultKind::Cut, "cut", FaultLayer::RawSocket, true,
         "announce the full Content-Length, send N bytes (default: half the file), close"},
        {FaultKind::Chunked, "chunked", FaultLayer::Http, false,
         "no Content-Length: the whole file with chunked transfer encoding"},
        {FaultKind::ZeroLength, "zero-length", FaultLayer::RawSocket, false, "Content-Length: 0 and no body"},
        {FaultKind::HugeLength, "huge-length", FaultLayer::RawSocket, true,
         "Content-Length: 3000000000, send N bytes (default 1024), close"},
        {FaultKind::NegativeLength, "negative-length", FaultLayer::RawSocket, false,
         "Content-Length: -5 and no body, close"},
        {FaultKind::Stall, "stall", FaultLayer::RawSocket, true,
         "announce the full Content-Length, send N bytes (default: half the file), then send nothing "
         "more and keep the connection open for --stall-seconds (or until the service stops)"},
        {FaultKind::Reset, "reset", FaultLayer::RawSocket, true,
         "announce the full Content-Length, send N bytes (default: half the file), then reset the "
         "connection (TCP RST)"},
        {FaultKind::Http500, "http500", FaultLayer::Http, false, "HTTP 500 with a short error page"},
        {FaultKind::TitleSpecials, "title-specials", FaultLayer::WatchPage, false,
         "watch page title a/b\\c*d:e?f>g|h\"i (the eight characters a file name cannot hold except <, "
         "and a double quote)"},
        {FaultKind::TitleLessThan, "title-lt", FaultLayer::WatchPage, false,
         "watch page title before<after (a title capture stops at the <)"},
    };
    return table;
}

const FaultInfo &Fault::info() const
{
    for (const FaultInfo &entry : faultTable()) {
        if (entry.kind == kind)
            return entry;
    }
    return faultTable().front();
}

std::string Fault::text() const
{
    std::string result = info().name;
    if (bytes)
        result += ':' + std::to_string(*bytes);
    return result;
}

std::optional<Fault> parseFault(std::string_view text)
{
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    for (const FaultInfo &entry : faultTable()) {
        if (name != entry.name)
            continue;
        Fault fault {entry.kind, std::nullopt};
        if (colon == std::string_view::npos)
            return fault;
        if (!entry.takesBytes)
            return std::nullopt;
        const std::string_view digits = text.substr(colon + 1);
        std::uint64_t count = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        fault.bytes = count;
        return fault;
    }
    return std::nullopt;
}

} // namespace videoservice
