// The Content-Length header's text to the 32-bit count a download takes, checked against a plain
// reading of the same text: optional blanks, an optional sign, decimal digits, optional blanks.

#include "FuzzTarget.h"

#include "retrieval/ContentLength.h"
#include "retrieval/DownloadArithmetic.h"
#include "retrieval/HttpTransfer.h"

#include <QString>

#include <limits>
#include <optional>

namespace {

enum class Reading { Missing, NotANumber, Negative, TooLarge, Count };

struct Expected
{
    Reading reading;
    std::int64_t value = 0;
};

Expected plainReading(const QString &header)
{
    const QString text = header.trimmed();
    if (text.isEmpty())
        return {Reading::Missing};
    qsizetype at = 0;
    const bool minus = text.at(0) == u'-';
    if (minus || text.at(0) == u'+')
        ++at;
    if (at == text.size())
        return {Reading::NotANumber};
    // Beyond the 64-bit range (down to -2^63) the text is not taken for a number at all.
    const std::uint64_t largest = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (minus ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text.at(at).unicode();
        if (c < u'0' || c > u'9')
            return {Reading::NotANumber};
        const unsigned digit = c - u'0';
        if (magnitude > (largest - digit) / 10)
            return {Reading::NotANumber};
        magnitude = magnitude * 10 + digit;
    }
    if (minus && magnitude > 0)
        return {Reading::Negative};
    if (magnitude > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        return {Reading::TooLarge};
    return {Reading::Count, std::int64_t(magnitude)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A header's value as the response hands it over (InetResponse::header).
    const QString header = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    const posix::Result<std::int32_t> length = readContentLength32(header);
    const QString problem = length ? QString() : QString::fromStdString(length.failure().text);
    FUZZ_CHECK(length.ok() == problem.isEmpty());
    FUZZ_CHECK(problem.size() <= 80); // a status line's worth, whatever the header's length

    const Expected expected = plainReading(header);
    switch (expected.reading) {
    case Reading::Missing:
        FUZZ_CHECK(problem == QStringLiteral("The server sent no Content-Length"));
        break;
    case Reading::NotANumber:
        FUZZ_CHECK(problem.startsWith(QStringLiteral("The server sent an invalid Content-Length: ")));
        break;
    case Reading::Negative:
        FUZZ_CHECK(problem.startsWith(QStringLiteral("The server sent a negative Content-Length: ")));
        break;
    case Reading::TooLarge:
        FUZZ_CHECK(problem.startsWith(QStringLiteral("The video is too large: ")));
        break;
    case Reading::Count:
        FUZZ_CHECK(length && *length == std::int32_t(expected.value));
        break;
    }

    // The download's own reading: the same count, or a TransferError with the same words.
    try {
        const std::int32_t bytes = Module1::parseContentLength(header);
        FUZZ_CHECK(length && *length == bytes);
    } catch (const TransferError &error) {
        FUZZ_CHECK(!length && error.description() == problem);
    }
    return 0;
}
