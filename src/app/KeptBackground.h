#pragma once

#include <QColor>
#include <QObject>

class QWidget;

// Fills a widget's background with a colour of its design and keeps it so: a platform theme that
// hands every widget its own palette when the user changes its settings (qt6ct does) would
// otherwise paint the white header band in the theme's window colour. This object is the
// widget's child.
class KeptBackground : public QObject
{
public:
    KeptBackground(QWidget *widget, const QColor &colour);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QWidget *m_widget;
    QColor m_colour;
};
