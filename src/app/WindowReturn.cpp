#include "app/WindowReturn.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

WindowReturn::WindowReturn(QWidget *window, std::function<void()> onReturn)
    : QObject(window)
    , m_window(window)
    , m_onReturn(std::move(onReturn))
{
    m_window->installEventFilter(this);
    watchNativeWindow();
}

// The expose events go to the native window, which exists only once the widget was made native
// (at its first showing) and is replaced if the widget is re-created.
void WindowReturn::watchNativeWindow()
{
    QWindow *native = m_window->windowHandle();
    if (native == m_nativeWindow)
        return;
    if (m_nativeWindow)
        m_nativeWindow->removeEventFilter(this);
    m_nativeWindow = native;
    if (native)
        native->installEventFilter(this);
}

bool WindowReturn::eventFilter(QObject *watched, QEvent *event)
{
    if (m_nativeWindow && watched == m_nativeWindow.data()) {
        // Qt marks the window exposed before it delivers the event; an event that takes the
        // window off the screen is no return.
        if (event->type() == QEvent::Expose && m_nativeWindow->isExposed())
            m_onReturn();
        return false;
    }
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WinIdChange:
        watchNativeWindow();
        break;
    case QEvent::WindowActivate:
        m_onReturn();
        break;
    case QEvent::WindowStateChange: {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        if ((change->oldState() & Qt::WindowMinimized) && !(m_window->windowState() & Qt::WindowMinimized))
            m_onReturn();
        break;
    }
    default:
        break;
    }
    return false;
}
