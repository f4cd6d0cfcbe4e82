#pragma once

#include <QColor>
#include <QImage>

// The contrast of what is painted in a picture against its background, read from the pixels: the
// background is the picture's most common colour, the text the pixel furthest from it in contrast.
struct PaintedContrast
{
    QColor background;
    QColor text;
    double ratio = 1.0;
};

PaintedContrast paintedContrast(const QImage &picture);
