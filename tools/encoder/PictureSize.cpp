/*
 * Parses picture sizes and fits a size to an encoder's SizeRule. A rule is either a list of
 * allowed sizes or a pair of width and height multiples. takes checks a size against the rule, and
 * nearestAcceptedSize picks a replacement. Differences are measured as absolute logarithms of
 * ratios, so halving a side and doubling it count alike.
 */
#include "PictureSize.h"

#include <charconv>
#include <cmath>
#include <limits>

std::optional<int> parsePictureSide(std::string_view text)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading plus or space, and the whole text must be used. So "+320", "
    // 320" and "320px" give nothing, as do 0 and values above 65536.
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > LargestSide)
        return std::nullopt;
    return value;
}

namespace {

// The multiples of m next to value, below and above (one when value is one; never 0).
std::vector<int> multiplesAround(int value, int m)
{
    // Example: value 250 with m 16 gives 240 and 256. Value 10 with m 16 has 0 below it, so it
    // gives only 16.
    const int below = value / m * m;
    if (below == value)
        return {value};
    if (below == 0)
        return {m};
    return {below, below + m};
}

double logRatio(double a, double b)
{
    return std::fabs(std::log(a / b));
}

} // namespace

std::optional<PictureSize> parsePictureSize(std::string_view text)
{
    // Only the first 'x' splits the text, so "320x240x1" fails on its height.
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    auto width = parsePictureSide(text.substr(0, x));
    auto height = parsePictureSide(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    return PictureSize {*width, *height};
}

bool SizeRule::takes(PictureSize size) const
{
    if (!onlySizes.empty()) {
        for (const PictureSize &allowed : onlySizes) {
            if (allowed == size)
                return true;
        }
        return false;
    }
    return size.width % widthMultiple == 0 && size.height % heightMultiple == 0;
}

PictureSize nearestAcceptedSize(const SizeRule &rule, PictureSize size)
{
    // Sides of zero or less are returned as given, which keeps logRatio from taking the log of
    // zero or of a negative number.
    if (rule.takes(size) || size.width <= 0 || size.height <= 0)
        return size;
    if (!rule.onlySizes.empty()) {
        PictureSize best = rule.onlySizes.front();
        double bestDistance = std::numeric_limits<double>::max();
        for (const PictureSize &allowed : rule.onlySizes) {
            const double distance =
                logRatio(allowed.width, size.width) + logRatio(allowed.height, size.height);
            if (distance < bestDistance) {
                best = allowed;
                bestDistance = distance;
            }
        }
        return best;
    }
    // The aspect ratio is kept first and the size change decides second. Example: 330x250 with
    // multiples of 16 gives candidates 320 or 336 by 240 or 256. 336x256 has an aspect of 1.3125
    // against 1.32, so it beats 320x240 at 1.333.
    const double aspect = double(size.width) / size.height;
    PictureSize best = size;
    double bestAspect = std::numeric_limits<double>::max(), bestChange = bestAspect;
    for (int width : multiplesAround(size.width, rule.widthMultiple)) {
        for (int height : multiplesAround(size.height, rule.heightMultiple)) {
            const double aspectError = logRatio(double(width) / height, aspect);
            const double change = logRatio(width, size.width) + logRatio(height, size.height);
            // Equal within rounding counts as equal: then the smaller change decides.
            const bool better = aspectError < bestAspect - 1e-9
                || (aspectError < bestAspect + 1e-9 && change < bestChange - 1e-9);
            if (better) {
                best = {width, height};
                bestAspect = aspectError;
                bestChange = change;
            }
        }
    }
    return best;
}
