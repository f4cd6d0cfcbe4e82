#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace videoservice::http {

// A time as HTTP writes it (IMF-fixdate, always in English): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t time);

// An HTTP date in any of the three forms HTTP allows (IMF-fixdate, the RFC 850 form
// "Sunday, 06-Nov-94 08:49:37 GMT" and the asctime form "Sun Nov  6 08:49:37 1994"); nothing for
// any other text.
std::optional<std::time_t> parseHttpDate(std::string_view text);

} // namespace videoservice::http
