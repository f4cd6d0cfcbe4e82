#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The Content-Length header read as the 32-bit count of bytes a download can take, or the reason
// it cannot be one (missing, not a number, negative, beyond 2147483647), in the words the status
// line shows.
struct ContentLength32
{
    std::optional<std::int32_t> bytes;
    QString problem; // empty when bytes holds the count
};

ContentLength32 readContentLength32(const QString &header);
