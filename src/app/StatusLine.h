#pragma once

#include <QObject>

class QLabel;

// Makes a right-aligned label a status line that never hides the start of its text: while the
// text fits it is painted as designed; a text that does not fit (or holds a line break) is painted
// from its beginning, on one line, ending in an ellipsis, and the whole text is shown as the
// label's tooltip. The label stays a plain QLabel; this object, its child, paints in its place.
class StatusLine : public QObject
{
    Q_OBJECT
public:
    explicit StatusLine(QLabel *label);

    // Whether the label's text is too long for it, and what the label then paints.
    static bool isCut(const QLabel &label);
    static QString shownText(const QLabel &label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_label;
};
