#include "platform/ProcessSpawn.h"

#include "platform/ChildWait.h"
#include "platform/Pipe.h"
#include "platform/Spawn.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace platform {

PipedProcess::~PipedProcess()
{
    killAndReap();
}

posix::Result<void> PipedProcess::start(const QStringList &argv)
{
    if (m_pid > 0 || m_readEnd)
        return posix::systemFailure(EBUSY, "a process runs already");
    std::vector<std::string> encoded;
    encoded.reserve(argv.size());
    for (const QString &arg : argv)
        encoded.push_back(QFile::encodeName(arg).toStdString());

    // Only the copies the child makes on 1 and 2 reach the encoder: both ends are closed on exec.
    posix::Result<posix::Pipe> pipe = posix::makePipe();
    if (!pipe)
        return pipe.failure();
    const posix::Result<pid_t> pid =
        posix::spawn(encoded, {{1, pipe->writeEnd.get()}, {2, pipe->writeEnd.get()}},
                     {.endsWithParent = true, .deathSignal = SIGTERM});
    // The child runs (or never will): from now on only it holds a write end.
    pipe->writeEnd.reset();
    if (!pid)
        return pid.failure();
    m_pid = *pid;
    m_readEnd = std::move(pipe->readEnd);
    m_exit = ProcessExit();
    return {};
}

qint64 PipedProcess::readOutput(char *buffer, qint64 size)
{
    if (!m_readEnd)
        return -1;
    const posix::Result<std::size_t> got = posix::readSome(m_readEnd.get(), buffer, std::size_t(size));
    return got ? qint64(*got) : -1;
}

void PipedProcess::closeOutput()
{
    m_readEnd.reset();
}

ProcessExit PipedProcess::waitForExit()
{
    if (m_pid <= 0)
        return m_exit;
    const posix::Result<int> status = posix::waitForExit(m_pid);
    m_exit = ProcessExit();
    if (status && WIFEXITED(*status))
        m_exit = {ProcessExit::Exited, WEXITSTATUS(*status)};
    else if (status && WIFSIGNALED(*status))
        m_exit = {ProcessExit::Signalled, WTERMSIG(*status)};
    m_pid = -1;
    return m_exit;
}

void PipedProcess::killAndReap()
{
    closeOutput();
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL); // still our unreaped child, so the id cannot belong to another process
    waitForExit();
}

} // namespace platform
