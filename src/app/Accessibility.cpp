#include "app/Accessibility.h"

#include "app/StatusLine.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {

const char *const ShowingOnlyWithinWindow = "quendalShowingOnlyWithinWindow";

// Every interface of the program's own derives from this, so that one made by Qt can be told apart.
class OwnAccessible : public QAccessibleWidget
{
public:
    using QAccessibleWidget::QAccessibleWidget;
};

// A plain widget that is a window of its own is a frame to assistive technology.
class FrameAccessible : public OwnAccessible
{
public:
    explicit FrameAccessible(QWidget *window)
        : OwnAccessible(window, QAccessible::Window)
    { }
};

// The status line: a status bar named by the text it last painted.
class StatusLineAccessible : public OwnAccessible
{
public:
    StatusLineAccessible(QLabel *label, const StatusLine *statusLine)
        : OwnAccessible(label, QAccessible::StatusBar)
        , m_statusLine(statusLine)
    { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return m_statusLine->reportedText();
        return OwnAccessible::text(t);
    }

private:
    const StatusLine *m_statusLine;
};

QLabel *labelNaming(const QWidget *widget)
{
    if (const QWidget *parent = widget->parentWidget()) {
        for (QObject *sibling : parent->children()) {
            auto *label = qobject_cast<QLabel *>(sibling);
            if (label && label->buddy() == widget)
                return label;
        }
    }
    return nullptr;
}

// A combo box named by its label. Its children, actions and value are those Qt gives a combo box:
// the list of items, the line edit of an editable one, and opening or closing the list.
class LabelledComboBoxAccessible : public OwnAccessible
{
public:
    explicit LabelledComboBoxAccessible(QComboBox *combo)
        : OwnAccessible(combo, QAccessible::ComboBox)
    { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && comboBox()->accessibleName().isEmpty()) {
            if (const QLabel *label = labelNaming(comboBox()))
                return QString(label->text()).remove(QLatin1Char('&'));
        }
        if (t == QAccessible::Value)
            return comboBox()->isEditable() ? comboBox()->lineEdit()->text() : comboBox()->currentText();
        return OwnAccessible::text(t);
    }

    int childCount() const override { return comboBox()->isEditable() ? 2 : 1; }

    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(comboBox()->view());
        if (index == 1 && comboBox()->isEditable())
            return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == comboBox()->view())
            return 0;
        if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit())
            return 1;
        return -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString &actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction())
            return;
        if (comboBox()->view()->isVisible())
            comboBox()->hidePopup();
        else
            comboBox()->showPopup();
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QComboBox *comboBox() const { return static_cast<QComboBox *>(widget()); }
};

bool liesOutsideItsWindow(const QWidget *widget)
{
    const QWidget *window = widget->window();
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return !area.intersects(window->rect());
}

QAccessible::Role roleOfKind(const QWidget *widget)
{
    if (qobject_cast<const QLabel *>(widget))
        return QAccessible::StaticText;
    if (qobject_cast<const QAbstractButton *>(widget))
        return QAccessible::Button;
    if (qobject_cast<const QLineEdit *>(widget))
        return QAccessible::EditableText;
    return QAccessible::Pane;
}

// A widget its window places outside the client area: what it holds stays readable, but while no
// part of it lies inside the area it is neither showing nor focusable.
class PlacedAccessible : public OwnAccessible
{
public:
    explicit PlacedAccessible(QWidget *widget)
        : OwnAccessible(widget, roleOfKind(widget))
    { }

    QString text(QAccessible::Text t) const override
    {
        QString text = OwnAccessible::text(t);
        if (!text.isEmpty())
            return text;
        if (t == QAccessible::Name) {
            if (const auto *label = qobject_cast<const QLabel *>(widget()))
                return label->text();
            if (const auto *button = qobject_cast<const QAbstractButton *>(widget()))
                return QString(button->text()).remove(QLatin1Char('&'));
        }
        if (t == QAccessible::Value) {
            if (const auto *edit = qobject_cast<const QLineEdit *>(widget()))
                return edit->text();
        }
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = OwnAccessible::state();
        if (liesOutsideItsWindow(widget())) {
            state.offscreen = true;
            state.focusable = false;
            state.focused = false;
        }
        return state;
    }
};

QAccessibleInterface *makeInterface(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (widget->property(ShowingOnlyWithinWindow).toBool())
        return new PlacedAccessible(widget);
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new FrameAccessible(widget);
    if (className == QLatin1String("QLabel")) {
        if (const auto *statusLine = widget->findChild<StatusLine *>(QString(), Qt::FindDirectChildrenOnly))
            return new StatusLineAccessible(static_cast<QLabel *>(widget), statusLine);
    }
    if (className == QLatin1String("QComboBox") && labelNaming(widget))
        return new LabelledComboBoxAccessible(static_cast<QComboBox *>(widget));
    return nullptr;
}

} // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(&makeInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

void nameByLabel(QLabel *label, QComboBox *combo)
{
    label->setBuddy(combo);
    // The current item goes into the description, where a reader still finds it now that the
    // name is the label's.
    const auto describe = [combo](const QString &item) { combo->setAccessibleDescription(item); };
    describe(combo->currentText());
    QObject::connect(combo, &QComboBox::currentTextChanged, combo, describe);
    refreshAccessibleInterface(combo);
}

void offerAsShowingOnlyWithinWindow(QWidget *widget)
{
    widget->setProperty(ShowingOnlyWithinWindow, true);
    refreshAccessibleInterface(widget);
}

void refreshAccessibleInterface(QObject *object)
{
    QAccessibleInterface *current = QAccessible::queryAccessibleInterface(object);
    if (current && !dynamic_cast<OwnAccessible *>(current))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}
