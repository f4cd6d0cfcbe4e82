#pragma once

#include <QString>

#include <functional>

namespace platform {

// Why the desktop could not open a target, as the status line says it ("no program to open it
// is installed"); called once the opener has given up, on the thread that asked, and never when
// it opened the target.
using OpenFailure = std::function<void(const QString &reason)>;

// The desktop's default action for an address or a folder. The result follows the shell's
// convention: a value above 32 means the opener was started, 32 or less is an error code. The
// opener runs on without the caller waiting for it; when it gives up (xdg-open finds no program
// for the target, or the program fails), onFailure hears why.
int shellOpen(const QString &target, OpenFailure onFailure = {});

// The opener behind shellOpen; tests put a fake in its place so no browser is ever started. A
// fake's result of 32 or less is reported as a failure too. An empty function restores the
// desktop's opener (xdg-open).
using ShellOpener = std::function<int(const QString &target)>;
void setShellOpener(ShellOpener opener);

// The reason for an opener's result code of 32 or less.
QString openFailureReason(int code);

} // namespace platform
