#pragma once

#include <QLabel>

// A label for a figure that changes after every 1 KiB piece of a download (the bytes saved and
// the bytes left). QLabel asks for a repaint and sends an accessibility update at every text
// change, which costs more than the piece's own write; this label takes each text at once, asks
// for one repaint until it has painted, and hands the text to QLabel (and so to accessibility)
// when it paints, at most once per dispatch of events.
//
// setText and text are this label's own: call them through a ProgressLabel. Through a QLabel
// pointer, text() gives what was last painted. It declares no Qt meta-object of its own, so to Qt
// it is a QLabel like the others.
class ProgressLabel : public QLabel
{
public:
    ProgressLabel(const QString &text, QWidget *parent);

    void setText(const QString &text);
    // The same for a text given as Latin-1 characters, written into the label's own string in place.
    void setText(QLatin1StringView text);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void changed();

    QString m_text;
    bool m_unpainted = false; // a text has come since the last paint
};
