#include "app/StatusLine.h"

#include "app/Accessibility.h"
#include "app/Contrast.h"

#include <QAccessible>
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
    , m_reported(label->text())
{
    // A QLabel without an accessible name of its own reports each text it is given; the status
    // line reports what it paints instead, and its interface names it by that text.
    label->setAccessibleName(QStringLiteral("Status line"));
    label->installEventFilter(this);
    if (QWidget *band = label->parentWidget())
        band->installEventFilter(this);
    applyColours();
    refreshAccessibleInterface(label);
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

QString StatusLine::reportedText() const
{
    return onOneLine(m_reported);
}

// The background is the window's highlighted-text colour (white in the designed look, like the
// band); the text is the window's text colour unless that is unreadable on it.
void StatusLine::applyColours()
{
    const QWidget *band = m_label->parentWidget();
    const QPalette theirs = band ? band->palette() : m_label->palette();
    const QColor background = theirs.color(QPalette::Active, QPalette::HighlightedText);
    const QColor text = readableTextColour(theirs.color(QPalette::Active, QPalette::WindowText), background);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    m_colouring = true;
    m_label->setPalette(palette);
    m_label->setAutoFillBackground(true);
    m_colouring = false;
}

// Called as the label paints: a text not painted before is reported, once. The first text
// painted is reported as the name only: a reader presents the window as it opens.
void StatusLine::reportPainted()
{
    const bool first = !m_paintedOnce;
    m_paintedOnce = true;
    const QString text = m_label->text();
    if (text == m_reported)
        return;
    m_reported = text;
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent nameChanged(m_label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (!first && !reportedText().isEmpty()) {
        QAccessibleAnnouncementEvent announcement(m_label, reportedText());
        announcement.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
        QAccessible::updateAccessibility(&announcement);
    }
#else
    Q_UNUSED(first);
#endif
}

bool StatusLine::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        if (!m_colouring)
            applyColours();
        return false;
    }
    if (watched != m_label)
        return false;
    if (event->type() == QEvent::Paint) {
        reportPainted();
        if (!isCut(*m_label))
            return false; // the label paints itself, right-aligned
        QPainter painter(m_label);
        m_label->style()->drawItemText(&painter, m_label->contentsRect(), Qt::AlignLeft | Qt::AlignTop,
                                       m_label->palette(), m_label->isEnabled(), shownText(*m_label),
                                       m_label->foregroundRole());
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        // A tooltip set on the line (the whole reason of a retry) comes first.
        if (!m_label->toolTip().isEmpty())
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), m_label->toolTip(), m_label);
        else if (isCut(*m_label))
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), m_label->text(), m_label);
        else
            QToolTip::hideText();
        return true;
    }
    return false;
}
