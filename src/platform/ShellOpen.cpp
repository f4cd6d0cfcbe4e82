#include "platform/ShellOpen.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace platform {
namespace {
constexpr int OpenedCode = 42; // any value above 32 reports success
constexpr int FileNotFoundCode = 2; // no opener installed
constexpr int NoAssociationCode = 31; // the opener could not be started

// The longest line of the opener's own words that is passed on.
constexpr qsizetype LongestReason = 200;

struct ExitReason
{
    int status;
    const char *reason;
};

// xdg-open's exit statuses.
constexpr ExitReason exitReasons[] = {
    {1, "the desktop's opener was called wrongly"},
    {2, "it does not exist"},
    {3, "no program to open it is installed"},
    {4, "the program that opens it failed"},
};

// The last line the opener wrote to its error output, which says why in its own words.
QString lastLine(const QByteArray &output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    const QString line = QString::fromLocal8Bit(lines.isEmpty() ? QByteArray() : lines.last().trimmed());
    return line.size() > LongestReason ? line.left(LongestReason) + QStringLiteral("...") : line;
}

QString exitReason(int status, const QByteArray &errorOutput)
{
    QString reason = QStringLiteral("the desktop's opener failed (exit status %1)").arg(status);
    for (const ExitReason &entry : exitReasons) {
        if (entry.status == status)
            reason = QString::fromLatin1(entry.reason);
    }
    const QString own = lastLine(errorOutput);
    return own.isEmpty() ? reason : reason + QStringLiteral(": ") + own;
}

// xdg-open is started directly (no shell) and not waited for: the user-interface thread goes on,
// and hears of its end from the event loop. Its error output is kept for the reason.
int desktopOpener(const QString &target, const OpenFailure &onFailure)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (onFailure)
            onFailure(QStringLiteral("the desktop has no opener (xdg-open is not installed)"));
        return FileNotFoundCode;
    }
    // It belongs to the application: should the program end first, the opener is ended with it
    // (the program it started runs on).
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({target});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, onFailure](int status, QProcess::ExitStatus how) {
                         process->deleteLater();
                         if (!onFailure || (how == QProcess::NormalExit && status == 0))
                             return;
                         onFailure(how == QProcess::NormalExit
                                       ? exitReason(status, process->readAllStandardError())
                                       : QStringLiteral("the desktop's opener crashed"));
                     });
    process->start();
    if (!process->waitForStarted()) {
        const QString why = process->errorString();
        delete process;
        if (onFailure)
            onFailure(QStringLiteral("the desktop's opener could not be started: %1").arg(why));
        return NoAssociationCode;
    }
    return OpenedCode;
}

ShellOpener &currentOpener()
{
    static ShellOpener opener;
    return opener;
}
} // namespace

QString openFailureReason(int code)
{
    switch (code) {
    case FileNotFoundCode:
        return QStringLiteral("the desktop has no opener");
    case NoAssociationCode:
        return QStringLiteral("the desktop's opener could not be started");
    default:
        return QStringLiteral("the desktop's opener failed (code %1)").arg(code);
    }
}

int shellOpen(const QString &target, OpenFailure onFailure)
{
    const ShellOpener &opener = currentOpener();
    if (!opener)
        return desktopOpener(target, onFailure);
    const int code = opener(target);
    if (code <= 32 && onFailure)
        onFailure(openFailureReason(code));
    return code;
}

void setShellOpener(ShellOpener opener)
{
    currentOpener() = std::move(opener);
}

} // namespace platform
