#pragma once

#include <string_view>

// The blanks around a header field's value or its parts (RFC 9110's optional white space: spaces
// and tabs).
namespace videoservice {

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace videoservice
