#include "LogLine.h"

#include "FieldText.h"
#include "Limits.h"
#include "RequestParts.h"

#include <cstdio>

namespace videoservice {

namespace {

// A code point of a %uXXXX sequence as UTF-8; nothing for a surrogate.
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

// A name decoded in every way a reader of queries might: %XX and %uXXXX sequences, '+' as a blank,
// letters in lower case, blanks around it dropped.
std::string looseName(std::string_view name)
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
    for (char &c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    const std::size_t first = result.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return result.substr(first, result.find_last_not_of(" \t") - first + 1);
}

// Where the value of `piece` starts when a loose reader takes it for "t", else npos: the piece is cut
// at its '=' signs, blanks are trimmed off each part, empty parts are skipped, and the first part left
// is the name.
std::size_t looseTokenValue(std::string_view piece)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t equals = piece.find('=', start);
        const std::string_view part =
            trimmed(piece.substr(start, equals == std::string_view::npos ? equals : equals - start));
        if (!part.empty())
            return equals != std::string_view::npos && looseName(part) == "t" ? equals + 1 : std::string_view::npos;
        if (equals == std::string_view::npos)
            return std::string_view::npos;
        start = equals + 1;
    }
}

// Where the hidden part of one parameter (between two '&') starts, or npos: after the first '=' of a
// parameter the service reads as t, or after the t of a piece of it (cut at '?') that a loose reader
// would take for t. Everything from there to the parameter's end is hidden, so that the service, reading
// the logged target, finds "***" as the value.
std::size_t hiddenFrom(std::string_view parameter)
{
    std::size_t at = 0;
    while (true) {
        const std::size_t question = parameter.find('?', at);
        const std::string_view piece = parameter.substr(at, question == std::string_view::npos ? question : question - at);
        if (const std::size_t value = looseTokenValue(piece); value != std::string_view::npos)
            return at + value;
        if (question == std::string_view::npos)
            return std::string_view::npos;
        at = question + 1;
    }
}

std::string maskedTarget(std::string_view target)
{
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return std::string(target);
    std::string result(target.substr(0, question + 1));
    std::string_view query = target.substr(question + 1);
    while (true) {
        const std::size_t ampersand = query.find('&');
        const std::string_view parameter = query.substr(0, ampersand);
        const std::size_t hidden = hiddenFrom(parameter);
        if (hidden != std::string_view::npos)
            result.append(parameter.substr(0, hidden)).append("***");
        else
            result += parameter;
        if (ampersand == std::string_view::npos)
            break;
        result += '&';
        query = query.substr(ampersand + 1);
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

std::string loggedTarget(std::string_view target)
{
    return escapedBounded(maskedTarget(target), limits::LoggedTarget);
}

std::string logLine(const LogEntry &entry)
{
    constexpr std::size_t MethodLimit = 16;
    const std::string method = entry.method.empty() ? "-" : escapedBounded(entry.method, MethodLimit);
    const std::string target = entry.target.empty() ? "-" : loggedTarget(entry.target);
    const std::string status = entry.status == 0 ? "-" : std::to_string(entry.status);
    std::string line = hostPart(entry.remoteHost, entry.remotePort) + " " + method + " " + target + " " + status;
    if (entry.cut.empty()) {
        line += " " + std::to_string(entry.bodyBytes) + " bytes";
    } else {
        line += " cut after " + std::to_string(entry.bodyBytes);
        if (entry.announcedBytes)
            line += " of " + std::to_string(*entry.announcedBytes);
        line += " bytes: " + std::string(entry.cut);
    }
    if (!entry.note.empty())
        line += " " + escapedBounded(entry.note, limits::LoggedTarget);
    return line + "\n";
}

} // namespace videoservice
