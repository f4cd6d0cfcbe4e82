/*
 * Reads Range and If-Range header values and writes the Content-Range and entity-tag texts of a
 * file answer. answerRange turns one byte range into a start and a length within the body, and
 * answers the whole body for anything it cannot read. ifRangeHolds decides whether that range
 * still applies to the current version of the file. entityTag hashes a FileVersion into a tag.
 */
#include "Ranges.h"

#include "FieldText.h"

#include "RequestParts.h"

#include "http/HttpDate.h"

#include <cstdio>
#include <limits>

namespace videoservice {

namespace {

// Decimal digits only (at least one); a number beyond 64 bits is the largest one, which is as far beyond
// any body.
std::optional<std::uint64_t> number(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The check runs before the multiply, so an overflow sets the largest value, which then
        // stays: twenty nines read as the 64-bit maximum.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            value = std::numeric_limits<std::uint64_t>::max();
        else
            value = value * 10 + digit;
    }
    return value;
}

RangeAnswer part(std::uint64_t first, std::uint64_t last)
{
    // `last` is inclusive and must not be below `first`: 0 and 99 give a length of 100.
    return {RangeAnswer::Kind::Part, {first, last - first + 1}};
}

} // namespace

RangeAnswer answerRange(std::optional<std::string_view> range, std::uint64_t size)
{
    constexpr RangeAnswer Whole {};
    constexpr RangeAnswer Unsatisfiable {RangeAnswer::Kind::Unsatisfiable, {}};
    if (!range)
        return Whole;
    const std::string_view value = trimmed(*range);
    const std::size_t equals = value.find('=');
    // A value without "=", or with a unit other than bytes, is answered as the whole body, not as
    // an error.
    if (equals == std::string_view::npos || !equalsIgnoringCase(trimmed(value.substr(0, equals)), "bytes"))
        return Whole;
    const std::string_view wanted = trimmed(value.substr(equals + 1));
    const std::size_t dash = wanted.find('-');
    // A comma means several ranges, and they are answered as the whole body.
    if (wanted.find(',') != std::string_view::npos || dash == std::string_view::npos)
        return Whole;
    const std::string_view before = wanted.substr(0, dash);
    const std::string_view after = wanted.substr(dash + 1);
    if (before.empty()) {
        const std::optional<std::uint64_t> suffix = number(after);
        if (!suffix)
            return Whole;
        if (*suffix == 0 || size == 0)
            return Unsatisfiable;
        // For a size of 1000, "-300" gives 700 to 999; "-5000" starts at 0 and so covers the whole
        // body, still as a part.
        return part(*suffix >= size ? 0 : size - *suffix, size - 1);
    }
    const std::optional<std::uint64_t> first = number(before);
    // For an open end, `size` stands in as the last byte and is clamped below. For a size of 1000,
    // "500-" and "500-2000" both give 500 to 999, "600-500" gives the whole body, and "1000-"
    // gives 416.
    const std::optional<std::uint64_t> last = after.empty() ? std::optional<std::uint64_t>(size) : number(after);
    if (!first || !last || (!after.empty() && *last < *first))
        return Whole;
    if (*first >= size)
        return Unsatisfiable;
    return part(*first, after.empty() || *last >= size ? size - 1 : *last);
}

bool ifRangeHolds(std::optional<std::string_view> ifRange, std::string_view entityTag, std::time_t lastModified,
                  bool dateIsStrong)
{
    if (!ifRange)
        return true;
    const std::string_view value = trimmed(*ifRange);
    // The tag is compared byte for byte, quotes included, so a "W/" value never equals a tag from
    // entityTag, which starts with a quote.
    if (value.starts_with("W/") || value.starts_with('"'))
        return value == entityTag;
    const std::optional<std::time_t> date = http::parseHttpDate(value);
    // A date that does not parse gives false, as does any date when dateIsStrong is false.
    return dateIsStrong && date && *date == lastModified;
}

std::string contentRange(const ByteRange &range, std::uint64_t size)
{
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1) + "/"
        + std::to_string(size);
}

std::string unsatisfiedRange(std::uint64_t size)
{
    return "bytes */" + std::to_string(size);
}

std::string entityTag(const FileVersion &version)
{
    std::uint64_t hash = 14695981039346656037ULL;
    auto mix = [&hash](std::uint64_t value) {
        // Each value is fed as 8 bytes, low byte first, each one XORed in and then multiplied. The
        // signed times are cast, so negative values mix as their bit patterns.
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 1099511628211ULL;
        }
    };
    mix(version.device);
    mix(version.inode);
    mix(version.size);
    mix(static_cast<std::uint64_t>(version.modifiedSeconds));
    mix(static_cast<std::uint64_t>(version.modifiedNanoseconds));
    char text[64];
    // The size follows in hex, so a 4096-byte file's tag ends in "-1000\"". At most 36 characters
    // with the terminator fit in the buffer.
    std::snprintf(text, sizeof text, "\"%016llx-%llx\"", static_cast<unsigned long long>(hash),
                  static_cast<unsigned long long>(version.size));
    return text;
}

} // namespace videoservice
