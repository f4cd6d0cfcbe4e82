/*
 * Decides how a file request's conditional headers are answered from the file's entity tag and
 * modification time. evaluatePreconditions takes the If-Match pair, then the If-None-Match pair,
 * each falling back to its date field only when the tag field is absent, and compares tag lists
 * through entityTagListHolds.
 */
#include "Conditions.h"

#include "FieldText.h"

#include "http/HttpDate.h"

namespace videoservice {

namespace {

struct Tag
{
    bool weak = false;
    std::string_view opaque; // with its quotes
};

Tag tagOf(std::string_view text)
{
    // Only a leading W/ is taken off; the rest, quotes included, is compared byte for byte.
    Tag tag;
    if (text.starts_with("W/")) {
        tag.weak = true;
        text.remove_prefix(2);
    }
    tag.opaque = text;
    return tag;
}

} // namespace

bool entityTagListHolds(std::string_view list, std::string_view tag, bool strong)
{
    const Tag own = tagOf(trimmed(tag));
    const std::string_view value = trimmed(list);
    if (value == "*")
        return true;
    std::size_t at = 0;
    while (true) {
        // Blanks and commas between tags are skipped, so empty list elements do no harm.
        while (at < value.size() && (isBlank(value[at]) || value[at] == ','))
            ++at;
        if (at == value.size())
            return false;
        bool weak = false;
        if (value.substr(at, 2) == "W/") {
            weak = true;
            at += 2;
        }
        // A tag is a quoted string; a list that is not one holds nothing.
        const std::size_t close = at < value.size() && value[at] == '"' ? value.find('"', at + 1) : std::string_view::npos;
        if (close == std::string_view::npos)
            return false;
        const std::string_view opaque = value.substr(at, close + 1 - at);
        // Strong comparison needs neither tag to carry W/; weak comparison matches W/"a" against
        // "a".
        if (opaque == own.opaque && (!strong || (!weak && !own.weak)))
            return true;
        at = close + 1;
    }
}

Precondition evaluatePreconditions(const ConditionFields &fields, const Validators &validators, bool getOrHead)
{
    if (fields.ifMatch) {
        if (!entityTagListHolds(*fields.ifMatch, validators.entityTag, true))
            return Precondition::Failed;
    } else if (fields.ifUnmodifiedSince) {
        const std::optional<std::time_t> date = http::parseHttpDate(trimmed(*fields.ifUnmodifiedSince));
        if (date && validators.lastModified > *date)
            return Precondition::Failed;
    }
    if (fields.ifNoneMatch) {
        if (entityTagListHolds(*fields.ifNoneMatch, validators.entityTag, false))
            return getOrHead ? Precondition::NotModified : Precondition::Failed;
    } else if (getOrHead && fields.ifModifiedSince) {
        const std::optional<std::time_t> date = http::parseHttpDate(trimmed(*fields.ifModifiedSince));
        // Dates are whole seconds: a file modified at second 1000 counts as not modified for a
        // date of 1000, and as modified for 999.
        if (date && validators.lastModified <= *date)
            return Precondition::NotModified;
    }
    return Precondition::Proceed;
}

} // namespace videoservice
