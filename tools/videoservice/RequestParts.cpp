#include "RequestParts.h"

#include "Limits.h"

#include <algorithm>

namespace videoservice {

namespace {

bool hostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
        || c == ':' || c == '[' || c == ']';
}

} // namespace

std::string hostPart(std::string_view address, int port)
{
    const bool ipv6 = address.find(':') != std::string_view::npos;
    const std::string host = ipv6 ? "[" + std::string(address) + "]" : std::string(address);
    return host + ":" + std::to_string(port);
}

std::string indexOrigin(std::string_view hostHeader, std::string_view listening)
{
    const bool usable = !hostHeader.empty() && hostHeader.size() <= limits::HostHeader
        && std::all_of(hostHeader.begin(), hostHeader.end(), hostCharacter);
    return "http://" + std::string(usable ? hostHeader : listening);
}

bool headersTooLarge(const httplib::Headers &headers)
{
    if (headers.size() > limits::HeaderCount)
        return true;
    std::size_t block = 0;
    for (const auto &[name, value] : headers) {
        const std::size_t field = name.size() + 2 + value.size();
        if (field > limits::HeaderField)
            return true;
        block += field + 2;
    }
    return block > limits::HeaderBlock;
}

FaultRequest requestedFault(const std::optional<std::string> &parameter, bool allowFaults)
{
    if (!parameter || !allowFaults)
        return {};
    const std::optional<Fault> fault = parseFault(*parameter);
    if (!fault)
        return {FaultRequest::Kind::Unknown, {}};
    return {FaultRequest::Kind::Fault, *fault};
}

TokenCheck checkToken(std::string_view t, std::string_view token, bool allowFaults)
{
    const std::size_t dot = allowFaults ? t.find('.') : std::string_view::npos;
    if (token.empty() || t.substr(0, dot) != token)
        return {};
    if (dot == std::string_view::npos)
        return {true, std::nullopt};
    const std::optional<Fault> carried = parseFault(t.substr(dot + 1));
    if (!carried)
        return {};
    return {true, carried};
}

} // namespace videoservice
