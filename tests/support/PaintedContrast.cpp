/*
 * Measures painted contrast from raw pixels: counts every colour, takes the most frequent as the
 * background, then picks the colour with the highest contrastRatio against it as the text.
 */
#include "support/PaintedContrast.h"

#include "app/Contrast.h"

#include <QHash>

PaintedContrast paintedContrast(const QImage &picture)
{
    // RGB32 makes each pixel one QRgb key, whatever the picture's format.
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x)
            ++counts[pixels.pixel(x, y)];
    }
    PaintedContrast found;
    int most = 0;
    // Between equally common colours, the one the hash visits first wins.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            found.background = QColor(it.key());
        }
    }
    // In a one-colour picture the text stays equal to the background and the ratio stays 1.0,
    // since only a strictly greater ratio replaces it.
    found.text = found.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(QColor(it.key()), found.background);
        if (ratio > found.ratio) {
            found.ratio = ratio;
            found.text = QColor(it.key());
        }
    }
    return found;
}
