#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// Other programs on the test's own X display, as a user has them beside Quendal.

// Runs a helper program to its end while this process goes on answering the X server (and its
// buses); its standard output, or nothing when it failed or took longer than timeoutMs.
std::optional<QByteArray> runHelper(const QString &program, const QStringList &arguments,
                                    int timeoutMs = 20000);
bool xdotool(const QStringList &arguments);
// Asks the window manager to activate the window (restoring it when minimized); waits until it has.
bool activateWindow(const QString &windowId);

// Another program that owns the clipboard with a text, as a browser does after a copy (xclip); it
// serves it until another owner takes over, and is stopped with this object.
class ClipboardOwner
{
public:
    explicit ClipboardOwner(const QString &text);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner &) = delete;
    ClipboardOwner &operator=(const ClipboardOwner &) = delete;

private:
    QProcess m_xclip;
};

// Another program's window (xmessage), to switch to and away from; closed with this object.
class OtherWindow
{
public:
    OtherWindow();
    ~OtherWindow();
    OtherWindow(const OtherWindow &) = delete;
    OtherWindow &operator=(const OtherWindow &) = delete;

    QString id() const { return m_id; } // empty when it did not appear

private:
    QProcess m_program;
    QString m_id;
};
