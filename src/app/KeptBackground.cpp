/*
 * Sets a widget's window colour once and sets it again after every palette change the widget
 * receives, so a new palette cannot replace it.
 */
#include "app/KeptBackground.h"

#include <QEvent>
#include <QPalette>
#include <QWidget>

KeptBackground::KeptBackground(QWidget *widget, const QColor &colour)
    : QObject(widget)
    , m_widget(widget)
    , m_colour(colour)
{
    widget->setAutoFillBackground(true);
    apply();
    widget->installEventFilter(this);
}

void KeptBackground::apply()
{
    QPalette palette = m_widget->palette();
    bool kept = true;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        kept = kept && palette.color(group, QPalette::Window) == m_colour;
    // Stops when all three colour groups already hold the colour and the brush is set explicitly;
    // this is what ends the PaletteChange that the setPalette below sends back.
    if (kept && palette.isBrushSet(QPalette::Active, QPalette::Window))
        return;
    palette.setColor(QPalette::Window, m_colour);
    m_widget->setPalette(palette); // its change comes back here and finds the colour kept
}

bool KeptBackground::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget && event->type() == QEvent::PaletteChange)
        apply();
    return false;
}
