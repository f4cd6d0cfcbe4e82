#pragma once

#include <QString>

#include <functional>

namespace platform {

// The desktop's default action for an address or a folder. The result follows the shell's
// convention: a value above 32 means the opener was started, 32 or less is an error code.
int shellOpen(const QString &target);

// The opener behind shellOpen; tests put a fake in its place so no browser is ever started.
// An empty function restores the desktop's opener (xdg-open).
using ShellOpener = std::function<int(const QString &target)>;
void setShellOpener(ShellOpener opener);

} // namespace platform
