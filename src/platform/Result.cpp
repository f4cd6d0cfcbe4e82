/*
 * Turns an errno value into a Failure that carries strerror's text and that value.
 */
#include "platform/Result.h"

#include <cstring>

namespace posix {

Failure systemFailure(int code, const std::string &what)
{
    const std::string reason = std::strerror(code);
    return {what.empty() ? reason : what + ": " + reason, code};
}

} // namespace posix
