#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class DesktopNotifications;
class LauncherEntry;
class QProgressBar;
class frmMain;

// What the desktop learns of a download, outside the main window (whose texts and figures it
// leaves alone): its progress on the task bar (LauncherEntry), from the bytes the transfer has
// received while the download waits, then from the chunks saved, then from the conversion window,
// cleared at the end; and, when the program's windows are not active at the end, a notification
// naming the video and the outcome.
class DesktopReports : public QObject
{
public:
    enum class Notifications { On, Off };
    DesktopReports(frmMain &window, QDBusConnection bus, Notifications notifications);
    ~DesktopReports() override;

    // Around one click of "Download!" that was not declined.
    void downloadStarted();
    void downloadEnded();

    static constexpr int ReceivedPollMs = 200;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void pollReceived();
    void showDownloadFraction(double fraction);
    void followConversion(QProgressBar *bar);
    QString videoName() const;

    frmMain &m_window;
    LauncherEntry *m_launcher;
    DesktopNotifications *m_notifications = nullptr;
    QTimer m_poll;
    bool m_running = false;
    QString m_address; // what the box held at the click
    double m_downloadFraction = 0; // the download's bar only rises
    QPointer<QProgressBar> m_conversionBar;
};
