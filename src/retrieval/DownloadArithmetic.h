#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace Module1 {

// floor(value x 10^digits + 0.5) / 10^digits: halves go up (2.5 gives 3, -2.5 gives -2).
double RoundTo(double &value, short &digits);

// The whole percent of done out of total: (100 / total) x done, the quotient first, to the
// nearest whole number with halves to the even neighbour.
std::int16_t percentDone(std::int32_t total, std::int32_t done);

// A byte count as whole kilobytes for the labels, e.g. "3 Kb".
QString kilobyteText(double bytes, double bytesPerKilobyte);
// The same text written into buffer, for the figures shown after every chunk: nothing allocated.
using KilobyteBuffer = std::array<char, 32>;
QLatin1StringView formatKilobytes(double bytes, double bytesPerKilobyte, KilobyteBuffer &buffer);

// The Content-Length header as a 32-bit count; throws TransferError when it is missing, not a
// number, negative or beyond the 32-bit range.
std::int32_t parseContentLength(const QString &header);

} // namespace Module1
