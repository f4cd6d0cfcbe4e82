// The video service's reading of a request: the query as the HTTP layer (cpp-httplib) parses it,
// the fault= parameter, the t check, the Host header for the index, and the logged target. The log
// never shows the value of a parameter that the HTTP layer takes for "t" (read back by the HTTP
// layer, the logged target has t only as "***"); a fault read from a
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

namespace {

using namespace videoservice;

const std::string Token = "0123abcd4567ef890123abcd4567ef89";

void checkFault(const Fault &fault)
{
    const std::optional<Fault> again = parseFault(fault.text());
    FUZZ_CHECK(again && again->kind == fault.kind && again->number == fault.number);
}

// The parameters of a request target as the HTTP layer reads them (its request-line parse): the
// second of the pieces between '?' signs (empty ones skipped), cut into parameters by its own
// query parser. Both functions are the library's own (Debian builds cpp-httplib as a library).
httplib::Params parametersOf(const std::string &target)
{
    httplib::Params params;
    int piece = 0;
    httplib::detail::split(target.data(), target.data() + target.size(), '?',
                           [&](const char *b, const char *e) {
                               if (piece++ == 1)
                                   httplib::detail::parse_query_text(std::string(b, e), params);
                           });
    return params;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::string> parts = fuzz::pieces(fuzz::text(data, size));
    const std::string &target = parts[0];
    const std::string host = parts.size() > 1 ? parts[1] : std::string();

    const httplib::Params params = parametersOf(target);
    auto value = [&params](const char *name) -> std::optional<std::string> {
        const auto found = params.find(name);
        return found == params.end() ? std::nullopt : std::optional<std::string>(found->second);
    };

    for (const bool allowFaults : {false, true}) {
        const FaultRequest requested = requestedFault(value("fault"), allowFaults);
        if (!allowFaults || !value("fault"))
            FUZZ_CHECK(requested.kind == FaultRequest::Kind::Nothing);
        else
            FUZZ_CHECK((requested.kind == FaultRequest::Kind::Fault)
                       == parseFault(*value("fault")).has_value());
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
    // Read back by the HTTP layer, the logged target holds t only as "***" or empty (a cut-off last
    // parameter aside).
    std::string readable = logged;
    if (logged.ends_with("...") && logged.size() > limits::LoggedTarget)
        readable.resize(std::min(readable.find_last_of("&?"), readable.size()));
    const httplib::Params loggedParams = parametersOf(readable);
    const auto [first, last] = loggedParams.equal_range("t");
    for (auto it = first; it != last; ++it)
        FUZZ_CHECK(it->second.empty() || it->second == "***"); // "t" alone has no value to hide

    const std::string origin = indexOrigin(host, "127.0.0.1:8780");
    FUZZ_CHECK(origin == "http://" + host || origin == "http://127.0.0.1:8780");
    FUZZ_CHECK(origin.find_first_of("/?#@ \r\n", 7) == std::string::npos);
    return 0;
}
