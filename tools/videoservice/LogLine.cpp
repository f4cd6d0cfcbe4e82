#include "LogLine.h"

#include "Limits.h"
#include "RequestParts.h"

#include <cstdio>

namespace videoservice {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A parameter name with %XX sequences decoded, so that "%74" is taken for "t" as the HTTP layer does.
std::string decodedName(std::string_view name)
{
    std::string result;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && hexValue(name[i + 1]) >= 0
            && hexValue(name[i + 2]) >= 0) {
            result += static_cast<char>(hexValue(name[i + 1]) * 16 + hexValue(name[i + 2]));
            i += 2;
        } else {
            result += name[i] == '+' ? ' ' : name[i];
        }
    }
    return result;
}

std::string maskedTarget(std::string_view target)
{
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return std::string(target);
    std::string result(target.substr(0, question + 1));
    std::string_view query = target.substr(question + 1);
    for (bool first = true;; first = false) {
        const std::size_t amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        if (!first)
            result += '&';
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && decodedName(parameter.substr(0, equals)) == "t")
            result.append(parameter.substr(0, equals + 1)).append("***");
        else
            result += parameter;
        if (amp == std::string_view::npos)
            break;
        query = query.substr(amp + 1);
    }
    return result;
}

// Bytes outside printable ASCII, and the blank, as %XX, at most `limit` characters of output.
std::string escapedBounded(std::string_view text, std::size_t limit)
{
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        char piece[4] = {c, '\0', '\0', '\0'};
        if (byte <= 0x20 || byte >= 0x7f)
            std::snprintf(piece, sizeof piece, "%%%02X", byte);
        const std::string_view add(piece);
        if (result.size() + add.size() > limit)
            return result + "...";
        result += add;
    }
    return result;
}

} // namespace

AnswerRecord &currentAnswer()
{
    thread_local AnswerRecord record;
    return record;
}

std::string loggedTarget(std::string_view target)
{
    return escapedBounded(maskedTarget(target), limits::LoggedTarget);
}

std::string logLine(const LogEntry &entry)
{
    constexpr std::size_t MethodLimit = 16;
    const std::string method = entry.method.empty() ? "-" : escapedBounded(entry.method, MethodLimit);
    const std::string target = entry.target.empty() ? "-" : loggedTarget(entry.target);
    std::string line = hostPart(entry.remoteHost, entry.remotePort) + " " + method + " " + target + " "
        + std::to_string(entry.status) + " " + std::to_string(entry.bodyBytes) + " bytes";
    if (!entry.note.empty())
        line += " " + escapedBounded(entry.note, limits::LoggedTarget);
    return line + "\n";
}

} // namespace videoservice
