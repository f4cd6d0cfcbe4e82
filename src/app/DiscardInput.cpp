#include "app/DiscardInput.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {

class InputSwallower : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override { return event->isInputEvent(); }
};

// Long enough to take everything that is already queued, short enough to be unnoticed.
constexpr int DeliveryMilliseconds = 20;

} // namespace

void discardInputReceivedMeanwhile()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    InputSwallower swallower;
    application->installEventFilter(&swallower);
    QCoreApplication::processEvents(QEventLoop::AllEvents, DeliveryMilliseconds);
    application->removeEventFilter(&swallower);
}
