#pragma once

#include "app/ProgressLabel.h"

#include <QWidget>

#include <array>
#include <functional>

class DesktopReports;
class DottedLine;
class QDBusConnection;
class HttpTransfer;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The main window: address box, "Convert to:" list, progress display, status line, the two
// transfer instances and the command buttons. It exists once for the whole run; the download and
// the conversion window reach its widgets by their names.
class frmMain : public QWidget
{
    Q_OBJECT
public:
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // The one main window of the run, or null before it is made and after it is gone.
    static frmMain *instance();

    // The load handler: caption, welcome text, cancel flag, default conversion target.
    void Form_Load();

    // Opens url with the desktop's default action; the result is the shell's code (above 32 on
    // success, 0 when the opener could not be asked at all).
    int HyperJump(const QString &url);

    // The cancel flag: "" while a download may go on, "Cancel" once the user has pressed "Cancel".
    QString Tag;

    // Tests put scripted transfers in place of the real ones; the window takes ownership.
    void setTransfers(HttpTransfer *inet1, HttpTransfer *inet2);
    // What "&Exit" does; by default the process ends at once. Tests put a recorder in its place.
    void setExitFunction(std::function<void()> exitFunction);

    // Tells the desktop about downloads from now on: progress on the task bar and, unless
    // notifications are off, a notification when one ends in the background; on `bus`, the
    // session bus. Off until the program's start-up asks for it (a test's window stays quiet).
    void enableDesktopReports(const QDBusConnection &bus, bool notifications);

    // A download marks itself here while it runs, so closing the window can stop it first.
    void setDownloadActive(bool active) { m_downloadActive = active; }
    bool isDownloadActive() const { return m_downloadActive; }
    // True once the user closed the window during a download; the download then ends quietly.
    bool isCloseRequested() const { return m_closeRequested; }
    // Called by the download once it has unwound: finishes a close that had to wait for it.
    void finishPendingClose();

    QLabel *Label5 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label4 = nullptr;
    DottedLine *Line1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *Text1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label6 = nullptr;
    QComboBox *Combo1 = nullptr;
    QGroupBox *Frame1 = nullptr;
    std::array<QLabel *, 1> HedLab {};
    QLabel *lblSize = nullptr;
    std::array<QLabel *, 2> Label3 {};
    ProgressLabel *lblSaved = nullptr;
    QLabel *lblPercentage = nullptr;
    ProgressLabel *Label7 = nullptr;
    ProgressLabel *lblLeft = nullptr;
    QProgressBar *pb1 = nullptr;
    QPushButton *btnDownload = nullptr;
    QPushButton *Command4 = nullptr;
    QPushButton *imgPlay = nullptr;
    QPushButton *Command3 = nullptr;
    QPushButton *Command1 = nullptr;
    QFrame *pannelRelax = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label8 = nullptr;
    HttpTransfer *Inet1 = nullptr;
    HttpTransfer *Inet2 = nullptr;

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createWidgets();
    void createInfoFrame();
    void createButtons();
    void setTabOrder();
    void bindHandlers();
    void refillAddressFromClipboard();
    void refillAddressOnReturn();
    void setAddressFromClipboard(const QString &text);

    void Command1_Click();
    void Command3_Click();
    void imgPlay_Click();
    void Command4_Click();

    void downloadClicked();

    std::function<void()> m_exit;
    DesktopReports *m_desktop = nullptr;
    bool m_downloadActive = false;
    bool m_closeRequested = false;
    // What the last refill put in the address box, and whether the user has edited the box since:
    // the refill at a return to the window leaves what the user is typing alone.
    QString m_lastRefillText;
    bool m_editedSinceRefill = false;
};
