// The video service's reading of a request: its query parameters, the fault= parameter, the t check,
// the Range header, the Host header for the index, and the logged target. The log never shows the
// value of a parameter that the service takes for "t" (read back by the service, the logged target has
// t only as "***"); a fault read from a request reads back from its own text; a t value passes only as
// the token, or (with faults allowed) as the token, a dot and a known mode; a range answered in part
// lies within the body.
//
// Input: the request target, then (after a NUL byte) the Host header's value.

#include "FuzzTarget.h"

#include "videoservice/Fault.h"
#include "videoservice/Limits.h"
#include "videoservice/LogLine.h"
#include "videoservice/Ranges.h"
#include "videoservice/RequestParts.h"

#include <algorithm>

namespace {

using namespace videoservice;

const std::string Token = "0123abcd4567ef890123abcd4567ef89";

void checkFault(const Fault &fault)
{
    const std::optional<Fault> again = parseFault(fault.text());
    FUZZ_CHECK(again && again->kind == fault.kind && again->number == fault.number);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::string> parts = fuzz::pieces(fuzz::text(data, size));
    const std::string &target = parts[0];
    const std::string host = parts.size() > 1 ? parts[1] : std::string();

    const std::vector<QueryParameter> params = queryParameters(target);
    auto value = [&params](const char *name) { return queryValue(params, name); };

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
    // Read back by the service, the logged target holds t only as "***" or empty (a cut-off last
    // parameter aside).
    std::string readable = logged;
    if (logged.ends_with("...") && logged.size() > limits::LoggedTarget)
        readable.resize(std::min(readable.find_last_of("&?"), readable.size()));
    for (const QueryParameter &parameter : queryParameters(readable)) {
        if (parameter.name == "t")
            FUZZ_CHECK(parameter.value.empty() || parameter.value == "***"); // "t" alone has no value to hide
    }

    // The target read as a Range header, for bodies of a few sizes.
    for (const std::uint64_t size : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(1000)}) {
        const RangeAnswer range = answerRange(target, size);
        if (range.kind == RangeAnswer::Kind::Part)
            FUZZ_CHECK(range.range.length > 0 && range.range.first < size && range.range.length <= size - range.range.first);
        if (size == 0)
            FUZZ_CHECK(range.kind != RangeAnswer::Kind::Part);
    }

    const std::string origin = indexOrigin(host, "127.0.0.1:8780");
    FUZZ_CHECK(origin == "http://" + host || origin == "http://127.0.0.1:8780");
    FUZZ_CHECK(origin.find_first_of("/?#@ \r\n", 7) == std::string::npos);
    return 0;
}
