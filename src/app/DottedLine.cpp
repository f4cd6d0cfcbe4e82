/*
 * Paints a one-pixel dotted line along the widget's top edge in the palette's Dark colour.
 */
#include "app/DottedLine.h"

#include <QPainter>

void DottedLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Dark));
    pen.setStyle(Qt::DotLine);
    pen.setWidth(1);
    painter.setPen(pen);
    painter.drawLine(0, 0, width(), 0);
}
