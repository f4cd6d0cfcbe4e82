#pragma once

// What /proc tells the tests about processes: who runs, under which parent, in which state.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace proc {

// From /proc/PID/stat: "PID (NAME) STATE PARENT ...". The name is the kernel's (cut at 15
// characters) and may hold blanks and parentheses, so the fields are read after the last ')'.
struct Status
{
    QByteArray name;
    char state = '?'; // 'Z' for a zombie, which has ended already
    qint64 parent = 0;
};

inline std::optional<Status> status(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty())
        return std::nullopt;
    return Status {text.mid(open + 1, close - open - 1), fields[0].at(0), fields[1].toLongLong()};
}

// The ids of every process there is now.
inline QList<qint64> all()
{
    QList<qint64> pids;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool isNumber = false;
        const qint64 pid = name.toLongLong(&isNumber);
        if (isNumber)
            pids.append(pid);
    }
    return pids;
}

// The ids of parent's children, running or zombie.
inline QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    for (qint64 pid : all()) {
        if (const std::optional<Status> s = status(pid); s && s->parent == parent)
            children.append(pid);
    }
    return children;
}

} // namespace proc
