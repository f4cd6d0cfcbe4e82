#pragma once

#include <QObject>
#include <QString>

class QLabel;

// Makes a right-aligned label on the window's white header band its status line.
//
// It never hides the start of its text: while the text fits it is painted as designed; a text
// that does not fit (or holds a line break) is painted from its beginning, on one line, ending in
// an ellipsis, and the whole text is shown as the label's tooltip.
//
// It stays readable whatever the palette: its background is the window's highlighted-text colour,
// and its text the window's text colour where that has enough contrast against it, black or white
// otherwise. It follows every change of the window's palette.
//
// It tells assistive technology what it shows, once per change that is painted: the label changes
// its text many times between two paints while a download runs, and a screen reader is told of
// the text that reached the screen, not of every one set (see reportedText).
//
// The label stays a plain QLabel; this object, its child, paints and reports in its place.
class StatusLine : public QObject
{
    Q_OBJECT
public:
    explicit StatusLine(QLabel *label);

    // Whether the label's text is too long for it, and what the label then paints.
    static bool isCut(const QLabel &label);
    static QString shownText(const QLabel &label);

    // The whole text the label last painted, on one line: the status line's accessible name.
    QString reportedText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyColours();
    void reportPainted();

    QLabel *m_label;
    QString m_reported;
    bool m_paintedOnce = false;
    bool m_colouring = false;
};
