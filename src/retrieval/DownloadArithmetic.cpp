/*
 * Number helpers for the download figures: rounding through a table of exact powers of ten, the
 * percent done, kilobyte labels written into a caller's buffer, and a Content-Length reader that
 * throws TransferError.
 */
#include "retrieval/DownloadArithmetic.h"

#include "retrieval/ContentLength.h"
#include "retrieval/HttpTransfer.h"

#include <array>
#include <charconv>
#include <cmath>

namespace Module1 {

namespace {

// 10^0 to 10^22 are exact in a double: the same values pow gives, without its cost per chunk.
constexpr std::array<double, 23> ExactPowersOfTen = [] {
    std::array<double, 23> powers {};
    double power = 1.0;
    for (double &entry : powers) {
        entry = power;
        power *= 10.0;
    }
    return powers;
}();

double powerOfTen(short digits)
{
    // Digits outside 0 to 22, negative ones included, fall back to pow.
    if (digits >= 0 && digits < short(ExactPowersOfTen.size()))
        return ExactPowersOfTen[std::size_t(digits)];
    return std::pow(10.0, digits);
}

} // namespace

double RoundTo(double &value, short &digits)
{
    const double scale = powerOfTen(digits);
    return std::floor(value * scale + 0.5) / scale;
}

std::int16_t percentDone(std::int32_t total, std::int32_t done)
{
    // For example, total 8 and done 1 give 12.5, which nearbyint rounds to 12.
    const double percent = (100.0 / total) * done;
    return static_cast<std::int16_t>(std::nearbyint(percent)); // the default mode rounds halves to even
}

QLatin1StringView formatKilobytes(double bytes, double bytesPerKilobyte, KilobyteBuffer &buffer)
{
    double kilobytes = bytes / bytesPerKilobyte;
    short digits = 0;
    // Three bytes are held back for the " Kb" suffix. With digits 0 the value rounds to whole
    // kilobytes, so 2560 bytes at 1024 per kilobyte gives 2.5 and prints as 3.
    char *end = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 3,
                              static_cast<qint64>(RoundTo(kilobytes, digits)))
                    .ptr;
    *end++ = ' ';
    *end++ = 'K';
    *end++ = 'b';
    return QLatin1StringView(buffer.data(), end - buffer.data());
}

QString kilobyteText(double bytes, double bytesPerKilobyte)
{
    KilobyteBuffer buffer;
    return QString(formatKilobytes(bytes, bytesPerKilobyte, buffer));
}

std::int32_t parseContentLength(const QString &header)
{
    const posix::Result<std::int32_t> length = readContentLength32(header);
    if (!length)
        throw TransferError(length.failure().text);
    return *length;
}

} // namespace Module1
