#include "platform/ShellOpen.h"

#include <QProcess>
#include <QStandardPaths>

namespace platform {
namespace {
constexpr int OpenedCode = 42; // any value above 32 reports success
constexpr int FileNotFoundCode = 2; // no opener installed
constexpr int NoAssociationCode = 31; // the opener could not be started

// xdg-open is started directly (no shell), detached, so the user-interface thread never waits
// for the browser or the file manager.
int desktopOpener(const QString &target)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return FileNotFoundCode;
    return QProcess::startDetached(opener, {target}) ? OpenedCode : NoAssociationCode;
}

ShellOpener &currentOpener()
{
    static ShellOpener opener;
    return opener;
}
} // namespace

int shellOpen(const QString &target)
{
    const ShellOpener &opener = currentOpener();
    return opener ? opener(target) : desktopOpener(target);
}

void setShellOpener(ShellOpener opener)
{
    currentOpener() = std::move(opener);
}

} // namespace platform
