#include "platform/ProcessSpawn.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace platform {
namespace {

void closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The write end must not sit on a standard descriptor number: the child's dup2 onto 1 and 2 then
// always makes fresh copies, which, unlike the original, survive the exec.
int moveAboveStandardDescriptors(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = 0;

    explicit SpawnSetup(int writeEnd)
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        const int results[] = {
            ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0),
            ::posix_spawn_file_actions_adddup2(&actions, writeEnd, 1),
            ::posix_spawn_file_actions_adddup2(&actions, writeEnd, 2),
            ::posix_spawnattr_setsigmask(&attributes, &none),
            ::posix_spawnattr_setsigdefault(&attributes, &defaults),
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        };
        for (int result : results) {
            if (result != 0 && error == 0)
                error = result;
        }
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

PipedProcess::~PipedProcess()
{
    killAndReap();
}

int PipedProcess::start(const QStringList &argv)
{
    if (m_pid > 0 || m_readEnd >= 0)
        return EBUSY;
    if (argv.isEmpty() || argv.first().isEmpty())
        return ENOENT;

    std::vector<QByteArray> encoded;
    encoded.reserve(argv.size());
    for (const QString &arg : argv)
        encoded.push_back(QFile::encodeName(arg));
    std::vector<char *> pointers;
    for (QByteArray &arg : encoded)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    // Both ends are close-on-exec: only the copies the child makes on 1 and 2 reach the encoder, and
    // no other program started later inherits either end.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    int readEnd = ends[0];
    int writeEnd = moveAboveStandardDescriptors(ends[1]);
    if (writeEnd < 0) {
        const int error = errno;
        closeDescriptor(readEnd);
        return error;
    }

    int error = 0;
    pid_t pid = -1;
    {
        SpawnSetup setup(writeEnd);
        error = setup.error;
        if (error == 0)
            error = ::posix_spawn(&pid, pointers.front(), &setup.actions, &setup.attributes, pointers.data(),
                                  environ);
    }
    // The child runs (or never will): from now on only it holds a write end.
    closeDescriptor(writeEnd);
    if (error != 0) {
        closeDescriptor(readEnd);
        return error;
    }
    m_pid = pid;
    m_readEnd = readEnd;
    m_exit = ProcessExit();
    return 0;
}

qint64 PipedProcess::readOutput(char *buffer, qint64 size)
{
    if (m_readEnd < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::read(m_readEnd, buffer, static_cast<size_t>(size));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -1;
    }
}

void PipedProcess::closeOutput()
{
    closeDescriptor(m_readEnd);
}

ProcessExit PipedProcess::waitForExit()
{
    if (m_pid <= 0)
        return m_exit;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    m_exit = ProcessExit();
    if (result == m_pid && WIFEXITED(status))
        m_exit = {ProcessExit::Exited, WEXITSTATUS(status)};
    else if (result == m_pid && WIFSIGNALED(status))
        m_exit = {ProcessExit::Signalled, WTERMSIG(status)};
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
