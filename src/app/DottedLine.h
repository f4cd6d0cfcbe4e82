#pragma once

#include <QWidget>

// A one-pixel horizontal dotted line in the button-shadow colour.
class DottedLine : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};
