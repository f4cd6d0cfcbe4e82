#include "app/ProgressLabel.h"

ProgressLabel::ProgressLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
    , m_text(text)
{ }

void ProgressLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    changed();
}

void ProgressLabel::setText(QLatin1StringView text)
{
    // Compared and written in one pass, in the label's own string: once QLabel has been handed
    // the last text the first write copies it, later writes reuse it.
    const qsizetype size = text.size();
    qsizetype same = 0;
    if (m_text.size() == size) {
        const QChar *shown = m_text.constData();
        while (same < size && shown[same] == QLatin1Char(text[same]))
            ++same;
        if (same == size)
            return;
    } else {
        m_text.resize(size);
    }
    QChar *out = m_text.data();
    for (qsizetype i = same; i < size; ++i)
        out[i] = QLatin1Char(text[i]);
    changed();
}

void ProgressLabel::changed()
{
    if (m_unpainted)
        return; // a repaint is already asked for
    m_unpainted = true;
    update();
}

void ProgressLabel::paintEvent(QPaintEvent *event)
{
    if (m_unpainted) {
        m_unpainted = false;
        // Asks for one more repaint, which finds nothing new and asks for nothing.
        QLabel::setText(m_text);
    }
    QLabel::paintEvent(event);
}
