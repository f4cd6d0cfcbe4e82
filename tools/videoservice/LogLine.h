#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace videoservice {

// What the log line of the request being answered on this thread needs beyond the request and the
// status: the body bytes really sent and a remark such as the fault answered. Every request is
// handled on one worker thread from its first byte to its log line, which resets the record.
struct AnswerRecord
{
    std::uint64_t bodyBytes = 0;
    std::string note;
};
AnswerRecord &currentAnswer();

// The request target as it is logged: the value of every parameter the HTTP layer takes for "t"
// (whatever way its name is written: "%74", "%u0074", "=t", after "??") replaced by "***", every byte
// outside printable ASCII (and the blank) written as %XX, and at most limits::LoggedTarget characters
// (then "..."). No regular expression: the work is linear in the target's length.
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
};

// "HOST:PORT METHOD TARGET STATUS N bytes[ NOTE]" with a newline; an empty method or target is "-".
std::string logLine(const LogEntry &entry);

} // namespace videoservice
