#pragma once

#include <QColor>

// Contrast between two colours as the accessibility guidelines measure it: from 1 (the same
// luminance) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

// The contrast that text must have against its background to be readable.
inline constexpr double ReadableContrast = 4.5;

// `wanted` when it is readable on `background`, otherwise black or white, whichever is further
// from the background. One of the two always reaches the readable contrast.
QColor readableTextColour(const QColor &wanted, const QColor &background);
