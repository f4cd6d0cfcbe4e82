/*
 * Measures contrast as the WCAG guidelines do: from the relative luminance of each colour in sRGB.
 * It also picks a text colour that reaches ReadableContrast on a background.
 */
#include "app/Contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(double channel)
{
    // Turns an sRGB channel in 0..1 into linear light. Below the threshold the curve is a straight
    // line.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    // The 0.05 keeps the ratio finite for black: black on white gives (1 + 0.05) / (0 + 0.05) =
    // 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor readableTextColour(const QColor &wanted, const QColor &background)
{
    if (contrastRatio(wanted, background) >= ReadableContrast)
        return wanted;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // On a tie, black is chosen.
    return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
}
