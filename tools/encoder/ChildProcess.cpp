/*
 * Starts a program with fork and execv, reporting exec failure through a close-on-exec pipe. On
 * failure the child writes its errno there and exits 127; a successful exec closes the pipe, so
 * the parent's read gets end of file. Between fork and exec the child resets its signals, ties its
 * life to the parent's, and moves the requested descriptors into place.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void failInChild(int reportFd)
{
    // errno is saved first, because the write may change it.
    int code = errno;
    ssize_t ignored = write(reportFd, &code, sizeof code);
    (void)ignored;
    _exit(127);
}

// Runs between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeChild(char *const *argv, const std::vector<FdMapping> &fds, pid_t parent,
                              int reportFd)
{
    // Checking getppid after prctl catches a parent that died before the death signal was armed.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127); // the front end is already gone: nobody is left to run for

    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        failInChild(reportFd);

    // First lift every source above the targets, then put each in place: no source is
    // overwritten before it is used.
    constexpr std::size_t MaxMappings = 8;
    int lifted[MaxMappings];
    int targets[MaxMappings];
    std::size_t count = 0;
    bool stdinMapped = false;
    for (const FdMapping &mapping : fds) {
        if (count == MaxMappings)
            break;
        int source = mapping.sourceFd < 0 ? devNull : mapping.sourceFd;
        // Duplicates go to 16 or above, so a later dup2 onto a low target such as 1 cannot close a
        // source still waiting to be placed.
        lifted[count] = fcntl(source, F_DUPFD_CLOEXEC, 16);
        if (lifted[count] < 0)
            failInChild(reportFd);
        targets[count++] = mapping.childFd;
        stdinMapped = stdinMapped || mapping.childFd == 0;
    }
    if (!stdinMapped) {
        lifted[count] = fcntl(devNull, F_DUPFD_CLOEXEC, 16);
        targets[count++] = 0;
    }
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); // descriptors this process was handed stay ours
    for (std::size_t i = 0; i < count; ++i) {
        // dup2's copy lacks close-on-exec, so the targets are the only descriptors that survive
        // execv.
        if (dup2(lifted[i], targets[i]) < 0)
            failInChild(reportFd);
    }
    execv(argv[0], argv);
    failInChild(reportFd);
}

} // namespace

pid_t spawnChild(const std::vector<std::string> &argv, const std::vector<FdMapping> &fds, std::string &error)
{
    if (argv.empty()) {
        error = "nothing to run";
        return -1;
    }
    std::vector<char *> cArgv;
    for (const std::string &arg : argv)
        cArgv.push_back(const_cast<char *>(arg.c_str()));
    cArgv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Signals wait until the child has put back the default handlers, so none of ours runs in it.
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        becomeChild(cArgv.data(), fds, parent, report[1]);
    // The parent restores its own mask straight after fork, whether or not fork succeeded.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    // The parent's write end must close, or the read below never sees end of file after a
    // successful exec.
    close(report[1]);
    if (pid < 0) {
        error = std::strerror(errno);
        close(report[0]);
        return -1;
    }

    int code = 0;
    ssize_t got;
    do {
        got = read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // Any bytes mean exec failed; the child is reaped here so it leaves no zombie.
    if (got > 0) {
        error = "cannot run " + argv[0] + ": " + std::strerror(code);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return -1;
    }
    return pid;
}

bool makeReadPipe(int &readEnd, int &writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    // Only the read end is made non-blocking; the write end, given to a child, keeps blocking
    // writes.
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

void ensureStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int opened = open("/dev/null", O_RDWR);
            // open returns the lowest free descriptor, so it is usually fd itself and needs no
            // dup2.
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}
