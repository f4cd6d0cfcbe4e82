#pragma once

// Helpers for the tests that run the fake encoder (tests/support/fake_encoder.cpp) as a child.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include "converter/ProcessTable.h"
#include "platform/QStringPrinting.h"

#include <unistd.h>

namespace fake {

inline QString encoderExecutable()
{
    return QStringLiteral(QUENDAL_FAKE_ENCODER);
}

// Copies the fake encoder to path, executable.
inline bool installAs(const QString &path)
{
    QFile::remove(path);
    return QFile::copy(encoderExecutable(), path)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Sets an environment variable for the lifetime of the object (the fake encoder reads its behaviour
// from the environment it inherits).
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// The arguments the fake recorded (argv[0] first); empty when it recorded nothing (yet).
inline QStringList recordedArguments(const QString &recordPath)
{
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    if (data.endsWith('\0'))
        data.chop(1);
    QStringList args;
    for (const QByteArray &arg : data.split('\0'))
        args.append(QFile::decodeName(arg));
    return args;
}

inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The ids of this test program's child processes, running or zombie.
inline QList<qint64> childProcesses()
{
    return proc::childrenOf(::getpid());
}

inline bool processExists(qint64 pid)
{
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace fake
