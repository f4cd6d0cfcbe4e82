#pragma once

#include "Fault.h"

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

// The parts of a request the service reads for itself, as plain functions of their text.
namespace videoservice {

// "ADDRESS:PORT", with an IPv6 address in brackets.
std::string hostPart(std::string_view address, int port);

// The origin the index writes its watch addresses on: "http://" and the request's Host header when that
// is a plain host name or address with an optional port (at most limits::HostHeader characters of
// letters, digits, '.', '-', ':', '[' and ']'), else "http://" and `listening`.
std::string indexOrigin(std::string_view hostHeader, std::string_view listening);

// True when a header field or the whole block is beyond limits::HeaderField, HeaderBlock or
// HeaderCount: the request is then answered 431.
bool headersTooLarge(const httplib::Headers &headers);

// What the fault= parameter asks for.
struct FaultRequest
{
    enum class Kind { Nothing, Fault, Unknown };
    Kind kind = Kind::Nothing;
    Fault fault;
};
// Without `allowFaults` the parameter is ignored (Nothing); with it, an unknown mode is Unknown.
FaultRequest requestedFault(const std::optional<std::string> &parameter, bool allowFaults);

// The t value of a /get_video request: valid when it is the service's token; with `allowFaults` it may
// carry a fault after a dot ("TOKEN.MODE"), then valid only when the mode is known.
struct TokenCheck
{
    bool valid = false;
    std::optional<Fault> carriedFault;
};
TokenCheck checkToken(std::string_view t, std::string_view token, bool allowFaults);

} // namespace videoservice
