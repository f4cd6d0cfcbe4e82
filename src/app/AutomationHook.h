#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class frmMain;
class QSocketNotifier;

// Lets a driver outside the process (the package test, scripts/demo) follow and press the real
// main window. Start-up makes one only when the environment variable QUENDAL_AUTOMATION is set.
//
// Reports, one line each (a text's backslashes, carriage returns and line feeds written \\, \r, \n):
//   widget NAME X Y WIDTH HEIGHT  a button, the list or the address box, in window coordinates
//   text NAME TEXT                Label4 (status line), Label7 (percentage), Text1 (address box) or
//                                 Combo1 (conversion target): first all four, then each new text the
//                                 window shows (a text replaced before the event loop runs again, and
//                                 so never painted, is not reported)
//   ready                         the main window is on screen and has painted itself once
//   shown NAME TITLE              a window appeared (frmConvert, a message box: its object name or class)
//   message TEXT                  the text of a message box that appeared
//   hidden NAME                   a window went away
//   error TEXT                    a command that could not be carried out
// Commands, one line each:
//   clipboard TEXT                put TEXT on the clipboard
//   repaint                       repaint the main window (as the desktop asks when it is uncovered)
//   click NAME                    click an enabled button of the main window
//   select NAME ITEM              choose ITEM in a list of the main window
//   close                         close the main window
class AutomationHook : public QObject
{
public:
    using Writer = std::function<void(const QString &line)>;

    AutomationHook(frmMain &window, Writer writer);
    ~AutomationHook() override;

    void handleCommand(const QString &line);
    // Commands from standard input, until it ends.
    void listenOnStandardInput();

    // Reports the followed texts that differ from the last report.
    void reportChangedTexts();

    static QString escaped(const QString &text);
    static QString unescaped(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void announce(); // the widget lines, the texts and "ready", once the window is first exposed
    void readStandardInput();
    void fail(const QString &what);

    frmMain &m_window;
    Writer m_write;
    QStringList m_lastTexts;
    bool m_announced = false;
    QSocketNotifier *m_input = nullptr;
    QByteArray m_pending;
};

// Writes to standard output. Null unless QUENDAL_AUTOMATION is set.
std::unique_ptr<AutomationHook> startAutomationHookIfAsked(frmMain &window);
