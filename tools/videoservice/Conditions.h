#pragma once

#include <ctime>
#include <optional>
#include <string_view>

// The conditional header fields of a request for a file (If-Match, If-Unmodified-Since, If-None-Match,
// If-Modified-Since), as plain functions of their text, in the order HTTP evaluates them.
namespace videoservice {

struct Validators
{
    std::string_view entityTag; // the file's strong tag, quotes included
    std::time_t lastModified = 0; // the file's modification time, whole seconds
};

struct ConditionFields
{
    std::optional<std::string_view> ifMatch;
    std::optional<std::string_view> ifUnmodifiedSince;
    std::optional<std::string_view> ifNoneMatch;
    std::optional<std::string_view> ifModifiedSince;
};

enum class Precondition {
    Proceed, // answer as asked (If-Range and Range come next)
    NotModified, // 304: the client's copy is the current one
    Failed, // 412
};

// If-Match: strong comparison against the tag ("*" matches any file); only when it is absent does
// If-Unmodified-Since count (a date that is not one is ignored). If-None-Match: weak comparison ("*"
// matches any file), 304 for GET and HEAD, 412 for other methods; only when it is absent does
// If-Modified-Since count, for GET and HEAD.
Precondition evaluatePreconditions(const ConditionFields &fields, const Validators &validators, bool getOrHead);

// Whether `list` (an entity tag, a comma-separated list of them, or "*") holds `tag`: compared strongly
// (a weak W/ tag never matches) or weakly (W/ ignored on both sides).
bool entityTagListHolds(std::string_view list, std::string_view tag, bool strong);

} // namespace videoservice
