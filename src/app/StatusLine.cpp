#include "app/StatusLine.h"

#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace {
bool holdsLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Line breaks and the blanks around them become one blank.
QString onOneLine(const QString &text)
{
    return text.simplified();
}
} // namespace

StatusLine::StatusLine(QLabel *label)
    : QObject(label)
    , m_label(label)
{
    label->installEventFilter(this);
}

bool StatusLine::isCut(const QLabel &label)
{
    const QString text = label.text();
    return holdsLineBreak(text) || label.fontMetrics().horizontalAdvance(text) > label.contentsRect().width();
}

QString StatusLine::shownText(const QLabel &label)
{
    if (!isCut(label))
        return label.text();
    return label.fontMetrics().elidedText(onOneLine(label.text()), Qt::ElideRight,
                                          label.contentsRect().width());
}

bool StatusLine::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_label)
        return false;
    if (event->type() == QEvent::Paint) {
        if (!isCut(*m_label))
            return false; // the label paints itself, right-aligned
        QPainter painter(m_label);
        m_label->style()->drawItemText(&painter, m_label->contentsRect(), Qt::AlignLeft | Qt::AlignTop,
                                       m_label->palette(), m_label->isEnabled(), shownText(*m_label),
                                       m_label->foregroundRole());
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        if (isCut(*m_label))
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), m_label->text(), m_label);
        else
            QToolTip::hideText();
        return true;
    }
    return false;
}
