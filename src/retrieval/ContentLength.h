#pragma once

#include "platform/Result.h"

#include <QString>

#include <cstdint>

// The Content-Length header read as the 32-bit count of bytes a download can take; it fails with the
// reason it cannot be one (missing, not a number, negative, beyond 2147483647), in the words the
// status line shows.
posix::Result<std::int32_t> readContentLength32(const QString &header);
