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

// A code point of a %uXXXX sequence as UTF-8; nothing for a surrogate, as the HTTP layer does.
void appendUtf8(std::string &out, unsigned code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0xd800 || code >= 0xe000) {
        out += static_cast<char>(0xe0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The value of count hex digits at text[at], or -1.
long hexNumber(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return -1;
    long value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// A parameter name decoded as the HTTP layer decodes it: %XX and %uXXXX sequences, '+' as a blank.
std::string decodedName(std::string_view name)
{
    std::string result;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 1 < name.size() && name[i + 1] == 'u' && hexNumber(name, i + 2, 4) >= 0) {
            appendUtf8(result, static_cast<unsigned>(hexNumber(name, i + 2, 4)));
            i += 5;
        } else if (name[i] == '%' && hexNumber(name, i + 1, 2) >= 0) {
            result += static_cast<char>(hexNumber(name, i + 1, 2));
            i += 2;
        } else {
            result += name[i] == '+' ? ' ' : name[i];
        }
    }
    return result;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Where the value of a parameter starts when the HTTP layer takes it for "t", else npos. The HTTP
// layer cuts a parameter at its '=' signs, trims blanks off each piece, skips the empty ones, and
// takes the first piece left for the name.
std::size_t tokenValueStart(std::string_view parameter)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t equals = parameter.find('=', start);
        std::string_view piece =
            parameter.substr(start, equals == std::string_view::npos ? equals : equals - start);
        while (!piece.empty() && isBlank(piece.front()))
            piece.remove_prefix(1);
        while (!piece.empty() && isBlank(piece.back()))
            piece.remove_suffix(1);
        if (!piece.empty())
            return equals != std::string_view::npos && decodedName(piece) == "t" ? equals + 1
                                                                                 : std::string_view::npos;
        if (equals == std::string_view::npos)
            return std::string_view::npos;
        start = equals + 1;
    }
}

// Every parameter after the first '?' is cut at '&' and also at '?': the HTTP layer skips an empty
// piece between two '?', so "??t=..." is a t parameter to it.
std::string maskedTarget(std::string_view target)
{
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return std::string(target);
    std::string result(target.substr(0, question + 1));
    std::string_view query = target.substr(question + 1);
    while (true) {
        const std::size_t separator = query.find_first_of("&?");
        const std::string_view parameter = query.substr(0, separator);
        const std::size_t value = tokenValueStart(parameter);
        if (value != std::string_view::npos)
            result.append(parameter.substr(0, value)).append("***");
        else
            result += parameter;
        if (separator == std::string_view::npos)
            break;
        result += query[separator];
        query = query.substr(separator + 1);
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
