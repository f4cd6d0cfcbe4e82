#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace videoservice {

// The request target as it is logged: the value of every query parameter the service reads as "t"
// (queryParameters(): its name "t" or "%74") replaced by "***", and also of every parameter whose name
// only looks like it (in another letter case, "%u0074", "=t", after "??", with blanks around), so that a
// token sent under an odd name does not show either; every byte outside printable ASCII (and the blank)
// written as %XX, and at most limits::LoggedTarget characters (then "..."). No regular expression: the
// work is linear in the target's length.
std::string loggedTarget(std::string_view target);

struct LogEntry
{
    std::string_view remoteHost;
    int remotePort = 0;
    std::string_view method;
    std::string_view target;
    int status = 0;
    std::uint64_t bodyBytes = 0;
    std::string_view note;
    // Why the answer was cut before its end (empty: it was not), and the body bytes it announced.
    std::string_view cut {};
    std::optional<std::uint64_t> announcedBytes {};
};

// "HOST:PORT METHOD TARGET STATUS N bytes[ NOTE]" with a newline; an empty method or target, and a
// status of 0 (no answer was sent), is "-". An answer cut short is "... STATUS cut after N of M bytes:
// WHY[ NOTE]" ("cut after N bytes" when it announced no length).
std::string logLine(const LogEntry &entry);

} // namespace videoservice
