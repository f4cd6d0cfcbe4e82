#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class QWindow;

// Calls back at every moment a top-level window shows itself to the user again, when Qt may serve
// it from its backing store without a paint event: its native window is exposed, it is restored
// from minimized, or it is activated (switched back to). The callback may run more than once for
// one return (a restore is often an exposure and an activation too); it must be cheap and idempotent.
class WindowReturn : public QObject
{
public:
    WindowReturn(QWidget *window, std::function<void()> onReturn);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchNativeWindow();

    QWidget *m_window;
    std::function<void()> m_onReturn;
    QPointer<QWindow> m_nativeWindow;
};
