#include "retrieval/DownloadArithmetic.h"

#include "retrieval/HttpTransfer.h"

#include <cmath>
#include <limits>

namespace Module1 {

double RoundTo(double &value, short &digits)
{
    const double scale = std::pow(10.0, digits);
    return std::floor(value * scale + 0.5) / scale;
}

std::int16_t percentDone(std::int32_t total, std::int32_t done)
{
    const double percent = (100.0 / total) * done;
    return static_cast<std::int16_t>(std::nearbyint(percent)); // the default mode rounds halves to even
}

QString kilobyteText(double bytes, double bytesPerKilobyte)
{
    double kilobytes = bytes / bytesPerKilobyte;
    short digits = 0;
    return QString::number(static_cast<qint64>(RoundTo(kilobytes, digits))) + QStringLiteral(" Kb");
}

std::int32_t parseContentLength(const QString &header)
{
    const QString text = header.trimmed();
    if (text.isEmpty())
        throw TransferError("The server sent no Content-Length");
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok)
        throw TransferError("The server sent an invalid Content-Length: " + text.toStdString());
    if (value < 0)
        throw TransferError("The server sent a negative Content-Length: " + text.toStdString());
    if (value > std::numeric_limits<std::int32_t>::max())
        throw TransferError("The video is too large: Content-Length " + text.toStdString()
                            + " is beyond 2147483647 bytes");
    return static_cast<std::int32_t>(value);
}

} // namespace Module1
