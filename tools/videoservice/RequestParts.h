#pragma once

#include "Fault.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parts of a request the service reads for itself, as plain functions of their text.
namespace videoservice {

using HeaderFields = std::vector<std::pair<std::string_view, std::string_view>>;

// The value of one hex digit, -1 for any other character.
int hexValue(char c);
// Two ASCII texts equal but for the letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// "ADDRESS:PORT", with an IPv6 address in brackets.
std::string hostPart(std::string_view address, int port);

// The origin the index writes its watch addresses on: "http://" and the request's Host header when that
// is a plain host name or address with an optional port (at most limits::HostHeader characters of
// letters, digits, '.', '-', ':', '[' and ']'), else "http://" and `listening`.
std::string indexOrigin(std::string_view hostHeader, std::string_view listening);

// The length of the request line "METHOD TARGET VERSION" (without its line end).
std::size_t requestLineLength(std::string_view method, std::string_view target, std::string_view version);

// True when a header field or the whole block is beyond limits::HeaderField, HeaderBlock or
// HeaderCount: the request is then answered 431.
bool headersTooLarge(const HeaderFields &headers);

// True when a header field's value holds a control character (a byte below 0x20 other than the tab,
// NUL included, or 0x7f): the request is then answered 400.
bool holdsControlCharacter(const HeaderFields &headers);

// A request target in absolute form ("http://host:port/path?query", the scheme in any letter case) and
// what the routes need of it: the authority ("host:port") and the path. For any other target: nothing.
struct AbsoluteTarget
{
    std::string_view authority;
    std::string_view path; // "/" when the target names none
};
std::optional<AbsoluteTarget> absoluteTarget(std::string_view target);

// True when the request announces a body (a Content-Length other than 0, or a Transfer-Encoding).
bool announcesBody(const HeaderFields &headers);

// One parameter of a request target's query, as the service reads it: the query is what follows the
// first '?', cut at each '&'; a parameter's name is what comes before its first '=' (the whole
// parameter when there is none) and its value what follows; both have %XX sequences decoded and '+' as
// a blank. Names are compared exactly. A parameter that appears more than once counts the first time.
struct QueryParameter
{
    std::string name;
    std::string value;
};
std::vector<QueryParameter> queryParameters(std::string_view target);
std::optional<std::string> queryValue(const std::vector<QueryParameter> &parameters, std::string_view name);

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
