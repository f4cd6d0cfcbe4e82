// The video service's reading of a request: the query as the HTTP layer (cpp-httplib) parses it,
// the fault= parameter, the t check, the Host header for the index, and the logged target. The log
// never shows the value of a parameter that the HTTP layer takes for "t"; a fault read from a
// request reads back from its own text; a t value passes only as the token, or (with faults allowed)
// as the token, a dot and a known mode.
//
// Input: the request target, then (after a NUL byte) the Host header's value.

#include "FuzzTarget.h"

#include "videoservice/Fault.h"
#include "videoservice/Limits.h"
#include "videoservice/LogLine.h"
#include "videoservice/RequestParts.h"

#include <httplib.h>

#include <algorithm>

namespace httplib::detail {
// The HTTP layer's own reading of a query (built into Debian's libcpp-httplib): what a request's
// parameters are for the service.
void parse_query_text(const std::string &s, Params &params);
} // namespace httplib::detail

namespace {

using namespace videoservice;

const std::string Token = "0123abcd4567ef890123abcd4567ef89";

void checkFault(const Fault &fault)
{
    const std::optional<Fault> again = parseFault(fault.text());
    FUZZ_CHECK(again && again->kind == fault.kind && again->number == fault.number);
}

// The target with the value of every parameter the HTTP layer names "t" written as "***".
std::string withTokensMasked(const std::string &target)
{
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return target;
    std::string result = target.substr(0, question + 1);
    std::size_t start = question + 1;
    while (true) {
        const std::size_t amp = target.find('&', start);
        const std::string parameter = target.substr(start, amp == std::string::npos ? amp : amp - start);
        httplib::Params params;
        httplib::detail::parse_query_text(parameter, params);
        const std::size_t equals = parameter.find('=');
        if (params.count("t") != 0 && equals != std::string::npos)
            result += parameter.substr(0, equals + 1) + "***";
        else
            result += parameter;
        if (amp == std::string::npos)
            return result;
        result += '&';
        start = amp + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::string> parts = fuzz::pieces(fuzz::text(data, size));
    const std::string &target = parts[0];
    const std::string host = parts.size() > 1 ? parts[1] : std::string();

    httplib::Params params;
    const std::size_t question = target.find('?');
    if (question != std::string::npos)
        httplib::detail::parse_query_text(target.substr(question + 1), params);
    auto value = [&params](const char *name) -> std::optional<std::string> {
        const auto found = params.find(name);
        return found == params.end() ? std::nullopt : std::optional<std::string>(found->second);
    };

    for (const bool allowFaults : {false, true}) {
        const FaultRequest requested = requestedFault(value("fault"), allowFaults);
        if (!allowFaults || !value("fault"))
            FUZZ_CHECK(requested.kind == FaultRequest::Kind::Nothing);
        else
            FUZZ_CHECK((requested.kind == FaultRequest::Kind::Fault) == parseFault(*value("fault")).has_value());
        if (requested.kind == FaultRequest::Kind::Fault)
            checkFault(requested.fault);

        const std::string t = value("t").value_or(std::string());
        const TokenCheck check = checkToken(t, Token, allowFaults);
        if (check.valid) {
            FUZZ_CHECK(t == Token || (allowFaults && t.starts_with(Token + ".") && check.carriedFault));
        } else {
            FUZZ_CHECK(t != Token);
        }
        if (check.carriedFault) {
            FUZZ_CHECK(allowFaults);
            checkFault(*check.carriedFault);
        }
    }

    const std::string logged = loggedTarget(target);
    FUZZ_CHECK(logged.size() <= limits::LoggedTarget + 3);
    FUZZ_CHECK(std::all_of(logged.begin(), logged.end(), [](char c) { return c > ' ' && c < 0x7f; }));
    FUZZ_CHECK(logged == loggedTarget(withTokensMasked(target)));

    const std::string origin = indexOrigin(host, "127.0.0.1:8780");
    FUZZ_CHECK(origin == "http://" + host || origin == "http://127.0.0.1:8780");
    FUZZ_CHECK(origin.find_first_of("/?#@ \r\n", 7) == std::string::npos);
    return 0;
}
