#include "app/DesktopReports.h"

#include "app/DesktopNotifications.h"
#include "app/DownloadOutcome.h"
#include "app/LauncherEntry.h"
#include "app/frmMain.h"
#include "platform/ApplicationFolder.h"
#include "platform/ShellOpen.h"
#include "retrieval/Inet.h"
#include "retrieval/Resolver.h"

#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

DesktopReports::DesktopReports(frmMain &window, QDBusConnection bus, Notifications notifications)
    : QObject(&window)
    , m_window(window)
    , m_launcher(new LauncherEntry(bus, this))
{
    if (notifications == Notifications::On)
        m_notifications = new DesktopNotifications(
            bus, [] { platform::shellOpen(platform::downloadFolder()); }, this);
    m_poll.setInterval(ReceivedPollMs);
    connect(&m_poll, &QTimer::timeout, this, &DesktopReports::pollReceived);
    // Set after each chunk, but it signals only when its value changes: at most 101 times.
    connect(m_window.pb1, &QProgressBar::valueChanged, this, [this](int value) {
        if (m_running && !m_conversionBar)
            showDownloadFraction(value / 100.0);
    });
    m_window.installEventFilter(this);
}

// A window closed during a download leaves no bar behind on the task bar.
DesktopReports::~DesktopReports()
{
    m_window.removeEventFilter(this);
    m_launcher->clear();
}

void DesktopReports::downloadStarted()
{
    m_running = true;
    m_address = m_window.Text1->text();
    m_downloadFraction = 0;
    m_conversionBar = nullptr;
    m_poll.start();
}

void DesktopReports::downloadEnded()
{
    m_running = false;
    m_poll.stop();
    m_conversionBar = nullptr;
    m_launcher->clear();
    if (!m_notifications || m_window.isCloseRequested())
        return;
    // The main window or a window of its own (the conversion window, a message box) has the user.
    if (QApplication::activeWindow())
        return;
    const std::optional<DownloadOutcome> outcome =
        downloadOutcome(m_window.Label4->text(), m_window.Combo1->currentText());
    if (!outcome)
        return;
    m_notifications->notify(m_address,
                            outcome->kind == DownloadOutcome::Kind::Failed
                                ? DesktopNotifications::Kind::Failed
                                : DesktopNotifications::Kind::Finished,
                            videoName(), outcome->body);
}

// The video's title once the watch page gave it; else the address the user asked for.
QString DesktopReports::videoName() const
{
    if (Module1::lastResolverFailure().isEmpty() && !Module1::VideoTitle.isEmpty())
        return Module1::VideoTitle;
    return m_address;
}

void DesktopReports::pollReceived()
{
    if (m_conversionBar || !m_window.Inet2->StillExecuting())
        return;
    const auto *inet = qobject_cast<const Inet *>(m_window.Inet2);
    if (!inet)
        return;
    const Inet::Received received = inet->received();
    if (received.announced > 0)
        showDownloadFraction(double(received.bytes) / double(received.announced));
}

void DesktopReports::showDownloadFraction(double fraction)
{
    m_downloadFraction = qMax(m_downloadFraction, qBound(0.0, fraction, 1.0));
    m_launcher->setProgress(m_downloadFraction);
}

// The conversion window is polished just before it shows; from then on its bar is the progress.
bool DesktopReports::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window && event->type() == QEvent::ChildPolished && m_running) {
        auto *dialog = qobject_cast<QDialog *>(static_cast<QChildEvent *>(event)->child());
        if (dialog && dialog->objectName() == QLatin1String("frmConvert"))
            followConversion(dialog->findChild<QProgressBar *>(QStringLiteral("pb2")));
    }
    return false;
}

void DesktopReports::followConversion(QProgressBar *bar)
{
    if (!bar || bar == m_conversionBar)
        return;
    m_conversionBar = bar;
    m_launcher->setProgress(bar->value() / 100.0);
    connect(bar, &QProgressBar::valueChanged, this, [this, bar](int value) {
        if (m_running && bar == m_conversionBar)
            m_launcher->setProgress(value / 100.0);
    });
}
