/*
 * Reads frame rates written as "N/D", "W.F" or "N" into a fraction of whole numbers, then turns a
 * duration into a frame count. digits bounds each number so that the later arithmetic stays within
 * a long long.
 */
#include "FrameRate.h"

#include <charconv>
#include <cmath>

namespace {

// Up to nine digits: far beyond any rate, never beyond a long long when multiplied.
std::optional<long long> digits(std::string_view text)
{
    // Empty text, more than nine characters, or any character other than a digit (including a
    // sign) is refused. This keeps values at or below 999,999,999.
    long long value = 0;
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string FrameRate::text() const
{
    return denominator == 1 ? std::to_string(numerator)
                            : std::to_string(numerator) + "/" + std::to_string(denominator);
}

int FrameRate::framesIn(double seconds) const
{
    // A hair of slack so that 10 s at 11 frames a second is 110 frames, not 109.
    const double frames = std::floor(seconds * perSecond() + 1e-6);
    // The count is clamped to 1 to 1,000,000. For example, 0.05 s at 11 fps gives floor(0.55) = 0,
    // which becomes 1.
    return frames < 1 ? 1 : frames > 1e6 ? 1000000 : int(frames);
}

std::optional<FrameRate> parseFrameRate(std::string_view text)
{
    FrameRate rate;
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const std::optional<long long> numerator = digits(text.substr(0, slash));
        const std::optional<long long> denominator = digits(text.substr(slash + 1));
        if (!numerator || !denominator || *denominator == 0)
            return std::nullopt;
        rate = {*numerator, *denominator};
    } else if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        // ".5" has no whole part, so it counts as 0 and gives 5/10.
        const std::optional<long long> whole = dot == 0 ? std::optional<long long>(0) : digits(text.substr(0, dot));
        const std::optional<long long> part = digits(fraction);
        // At most six fraction digits keeps scale at or below 10^6.
        if (!whole || !part || fraction.size() > 6)
            return std::nullopt;
        const long long scale = static_cast<long long>(std::pow(10, fraction.size()));
        // "29.97" gives whole 29, part 97 and scale 100, so the rate is 2997/100.
        rate = {*whole * scale + *part, scale};
    } else {
        const std::optional<long long> whole = digits(text);
        if (!whole)
            return std::nullopt;
        rate = {*whole, 1};
    }
    // Zero rates such as "0/5" are refused, as are rates above MaxFrameRate such as "1001".
    if (rate.numerator <= 0 || rate.perSecond() > MaxFrameRate)
        return std::nullopt;
    return rate;
}
