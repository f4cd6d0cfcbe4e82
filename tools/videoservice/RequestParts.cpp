/*
 * Parses and checks the parts of an HTTP request that the service reads itself: the host used for
 * index links, header sizes and bytes, absolute-form targets, body announcements, query
 * parameters, and the fault and token values taken from them. Each function is a stateless
 * function of its text arguments. Query handling runs in two steps: queryParameters() splits and
 * decodes the query once, and queryValue() then looks names up in that list. The fault and token
 * checks both go through parseFault() and only honour a mode when allowFaults is set.
 */
#include "RequestParts.h"

#include "Limits.h"

#include <algorithm>

namespace videoservice {

namespace {

// Accepts the characters of a host name, an IPv4 address or a bracketed IPv6 address, each with an
// optional port. Anything else makes indexOrigin() fall back to the listening address.
bool hostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
        || c == ':' || c == '[' || c == ']';
}

// Decodes %XX and turns '+' into a blank. A '%' without two hex digits after it is kept as it is.
// For example, "a%2Bb+c" gives "a+b c", and "50%" and "%4g" stay unchanged.
std::string decoded(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The check i + 2 < size makes sure both digits lie inside the text before they are read.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            result += text[i] == '+' ? ' ' : text[i];
        }
    }
    return result;
}

} // namespace

// Used by decoded() to recognise %XX. It returns -1 so that callers can test ">= 0" rather than
// handle a separate flag.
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

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Only ASCII A–Z are folded to lower case. Other bytes must match exactly, and texts of
    // different lengths never match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string hostPart(std::string_view address, int port)
{
    const bool ipv6 = address.find(':') != std::string_view::npos;
    const std::string host = ipv6 ? "[" + std::string(address) + "]" : std::string(address);
    return host + ":" + std::to_string(port);
}

std::string indexOrigin(std::string_view hostHeader, std::string_view listening)
{
    // The Host header is rejected when it is empty, too long, or holds any other character, such
    // as '/' or '@'. In that case the listening address is used, so the index never writes links
    // from arbitrary text.
    const bool usable = !hostHeader.empty() && hostHeader.size() <= limits::HostHeader
        && std::all_of(hostHeader.begin(), hostHeader.end(), hostCharacter);
    return "http://" + std::string(usable ? hostHeader : listening);
}

std::size_t requestLineLength(std::string_view method, std::string_view target, std::string_view version)
{
    // The two 1s count the blanks between the three parts: "GET / HTTP/1.1" gives 3+1+1+1+8 = 14.
    return method.size() + 1 + target.size() + 1 + version.size();
}

bool headersTooLarge(const HeaderFields &headers)
{
    if (headers.size() > limits::HeaderCount)
        return true;
    std::size_t block = 0;
    for (const auto &[name, value] : headers) {
        // Each field is measured as it appears on the wire, "Name: value", so "Host" with value
        // "a" counts 4+2+1 = 7. The block then adds 2 for the line end.
        const std::size_t field = name.size() + 2 + value.size();
        if (field > limits::HeaderField)
            return true;
        block += field + 2;
    }
    return block > limits::HeaderBlock;
}

bool holdsControlCharacter(const HeaderFields &headers)
{
    return std::any_of(headers.begin(), headers.end(), [](const auto &field) {
        return std::any_of(field.second.begin(), field.second.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            // Tab is the only control byte allowed in a value, since it may separate words. DEL
            // (0x7f) counts as a control byte.
            return (byte < 0x20 && byte != '\t') || byte == 0x7f;
        });
    });
}

std::optional<AbsoluteTarget> absoluteTarget(std::string_view target)
{
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (target.size() < scheme.size() || !equalsIgnoringCase(target.substr(0, scheme.size()), scheme))
            continue;
        const std::string_view rest = target.substr(scheme.size());
        // The authority ends at the first '/', '?' or '#', or at the end of the target.
        const std::size_t end = rest.find_first_of("/?#");
        const std::string_view authority = rest.substr(0, end);
        if (authority.empty())
            return std::nullopt;
        std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        path = path.substr(0, path.find_first_of("?#"));
        return AbsoluteTarget {authority, path.empty() ? std::string_view("/") : path};
    }
    return std::nullopt;
}

bool announcesBody(const HeaderFields &headers)
{
    return std::any_of(headers.begin(), headers.end(), [](const auto &field) {
        const auto &[name, value] = field;
        // Any Transfer-Encoding counts, whatever its value. A Content-Length counts unless it is
        // exactly "0", so "00" still announces a body.
        return equalsIgnoringCase(name, "Transfer-Encoding")
            || (equalsIgnoringCase(name, "Content-Length") && value != "0");
    });
}

std::vector<QueryParameter> queryParameters(std::string_view target)
{
    std::vector<QueryParameter> parameters;
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return parameters;
    std::string_view query = target.substr(question + 1);
    while (true) {
        const std::size_t ampersand = query.find('&');
        const std::string_view parameter = query.substr(0, ampersand);
        // Empty pieces are skipped, so "?&a=1&&" yields one parameter.
        if (!parameter.empty()) {
            const std::size_t equals = parameter.find('=');
            // The name is split at '=' before decoding, so an encoded "%3D" stays part of the
            // name. A piece with no '=' gets an empty value.
            parameters.push_back({decoded(parameter.substr(0, equals)),
                                  equals == std::string_view::npos ? std::string()
                                                                   : decoded(parameter.substr(equals + 1))});
        }
        if (ampersand == std::string_view::npos)
            break;
        query = query.substr(ampersand + 1);
    }
    return parameters;
}

std::optional<std::string> queryValue(const std::vector<QueryParameter> &parameters, std::string_view name)
{
    for (const QueryParameter &parameter : parameters) {
        // The first parameter with the name wins. Later duplicates are never reached.
        if (parameter.name == name)
            return parameter.value;
    }
    return std::nullopt;
}

FaultRequest requestedFault(const std::optional<std::string> &parameter, bool allowFaults)
{
    // A missing parameter, or faults not being allowed, both give Nothing, so callers treat the
    // request as a plain one.
    if (!parameter || !allowFaults)
        return {};
    const std::optional<Fault> fault = parseFault(*parameter);
    if (!fault)
        return {FaultRequest::Kind::Unknown, {}};
    return {FaultRequest::Kind::Fault, *fault};
}

TokenCheck checkToken(std::string_view t, std::string_view token, bool allowFaults)
{
    // Without allowFaults no dot is looked for, so "TOKEN.MODE" is compared as a whole against the
    // token and fails.
    const std::size_t dot = allowFaults ? t.find('.') : std::string_view::npos;
    // An empty service token never validates, even for an empty t.
    if (token.empty() || t.substr(0, dot) != token)
        return {};
    if (dot == std::string_view::npos)
        return {true, std::nullopt};
    const std::optional<Fault> carried = parseFault(t.substr(dot + 1));
    // A valid token with a mode that parseFault() does not know makes the whole value invalid; the
    // fault is not dropped quietly.
    if (!carried)
        return {};
    return {true, carried};
}

} // namespace videoservice
