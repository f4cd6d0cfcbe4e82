#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The byte ranges of a video answer (Range, If-Range, Content-Range), as plain functions of their text.
namespace videoservice {

struct ByteRange
{
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRange &) const = default;
};

struct RangeAnswer
{
    enum class Kind {
        Whole, // 200 with the whole body: no Range, another unit, several ranges, or a value that is not one
        Part, // 206 with `range`
        Unsatisfiable, // 416: the range starts at or beyond the end (every range of an empty body does)
    };
    Kind kind = Kind::Whole;
    ByteRange range;
};

// The answer to a Range header for a body of `size` bytes. One range of the unit "bytes" (in any letter
// case) is served: "bytes=N-M" (M beyond the end counts to the end), "bytes=N-" and "bytes=-N" (the last
// N bytes; the whole body when it is shorter). Blanks around the range are allowed.
RangeAnswer answerRange(std::optional<std::string_view> range, std::uint64_t size);

// Whether a Range applies under an If-Range header: always without one; with an entity tag, when it is
// `entityTag` exactly (a weak tag never matches); with an HTTP date, when it is `lastModified` and that
// date is a strong validator (`dateIsStrong`: the file was last changed at least a second before now, so
// that no second change can hide within the same second).
bool ifRangeHolds(std::optional<std::string_view> ifRange, std::string_view entityTag, std::time_t lastModified,
                  bool dateIsStrong = true);

// "bytes FIRST-LAST/SIZE" and, for a 416, "bytes */SIZE".
std::string contentRange(const ByteRange &range, std::uint64_t size);
std::string unsatisfiedRange(std::uint64_t size);

// A strong entity tag for one version of a file: its identity (device and inode), size and
// modification time, hashed, so that the tag changes whenever the file does without showing where it
// lies: "\"" + 16 hex digits + "-" + the size in hex + "\"".
struct FileVersion
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
};
std::string entityTag(const FileVersion &version);

} // namespace videoservice
