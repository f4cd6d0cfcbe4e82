/*
 * Builds a snapshot of /proc: each numeric folder gives a pid, and its cmdline and comm files,
 * read up to small limits, go through imageNameFrom; imageNameEndsWith compares names by their
 * ending ignoring case, and terminateProcess sends SIGKILL.
 */
#include "platform/ProcessList.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <unistd.h>

namespace platform {
namespace {

QByteArray readProcFile(const QString &path, qint64 limit)
{
    QFile file(path);
    // A process that has ended, or whose files cannot be read, gives empty contents rather than a
    // failure.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    return file.read(limit);
}

QByteArray fileNameOf(const QByteArray &path)
{
    // With no slash lastIndexOf gives -1, so the whole path is taken; "/usr/bin/python3" gives
    // "python3".
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

QString imageNameFrom(const QByteArray &cmdline, const QByteArray &comm)
{
    QByteArray processName = comm;
    if (processName.endsWith('\n'))
        processName.chop(1);
    const QList<QByteArray> args = cmdline.split('\0');
    const QByteArray name0 = args.isEmpty() ? QByteArray() : fileNameOf(args.first());
    if (name0.isEmpty())
        return QFile::decodeName(processName);
    // Example: comm "myscript", argv "/usr/bin/python3" "/opt/myscript.py": "python3" does not
    // start with "myscript", but argv[1]'s file name does, so "myscript.py" is returned.
    if (!processName.isEmpty() && !name0.startsWith(processName)) {
        for (qsizetype i = 1; i <= 2 && i < args.size(); ++i) {
            const QByteArray script = fileNameOf(args.at(i));
            if (script.startsWith(processName))
                return QFile::decodeName(script);
        }
    }
    return QFile::decodeName(name0);
}

bool imageNameEndsWith(const QString &imageName, const QString &ending)
{
    if (ending.isEmpty())
        return false; // an empty ending would stand for every process
    // right() returns the whole string when n exceeds its length, so a shorter name is compared
    // whole and cannot equal a longer ending.
    return imageName.toLower().right(ending.size()) == ending.toLower();
}

QList<ProcessEntry> processSnapshot()
{
    QList<ProcessEntry> entries;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool isNumber = false;
        const qint64 pid = name.toLongLong(&isNumber);
        if (!isNumber || pid <= 0)
            continue;
        const QString folder = QStringLiteral("/proc/") + name;
        // argv[0] to argv[2] are enough; the rest of a long command line is not needed.
        const QByteArray cmdline = readProcFile(folder + QStringLiteral("/cmdline"), 16384);
        const QByteArray comm = readProcFile(folder + QStringLiteral("/comm"), 64);
        if (cmdline.isEmpty() && comm.isEmpty())
            continue; // ended meanwhile
        entries.append({pid, imageNameFrom(cmdline, comm)});
    }
    return entries;
}

bool terminateProcess(qint64 pid)
{
    // A zero or negative id would make kill signal a process group or every process, so those are
    // refused along with our own pid.
    if (pid <= 0 || pid == ::getpid())
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

} // namespace platform
