/*
 * Lists what each open descriptor of the process points to by reading the links in /proc/self/fd,
 * and counts the entries whose text begins with a prefix.
 */
#include "support/OpenDescriptors.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

QStringList openDescriptors()
{
    QStringList targets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd :
         fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)) {
        // readlink adds no terminating zero, so only length bytes are used; a failed read (-1) or
        // an empty target is skipped.
        char target[4096];
        const ssize_t length =
            ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
        if (length > 0)
            targets.append(QFile::decodeName(QByteArray(target, length)));
    }
    return targets;
}

qsizetype countStartingWith(const QStringList &targets, const QString &prefix)
{
    qsizetype count = 0;
    for (const QString &target : targets)
        count += target.startsWith(prefix) ? 1 : 0;
    return count;
}
