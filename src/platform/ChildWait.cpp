#include "platform/ChildWait.h"

#include <cerrno>
#include <string>

#include <sys/wait.h>

namespace posix {

namespace {

// waitpid with the given options, repeated while interrupted: the pid it reported (0: not ended yet).
Result<pid_t> waitRetrying(pid_t pid, int &status, int options)
{
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, options);
        if (done >= 0)
            return done;
        if (errno != EINTR)
            return systemFailure(errno, "cannot wait for process " + std::to_string(pid));
    }
}

} // namespace

Result<int> waitForExit(pid_t pid)
{
    int status = 0;
    const Result<pid_t> done = waitRetrying(pid, status, 0);
    if (!done)
        return done.failure();
    return status;
}

Result<std::optional<int>> reapIfEnded(pid_t pid)
{
    int status = 0;
    const Result<pid_t> done = waitRetrying(pid, status, WNOHANG);
    if (!done)
        return done.failure();
    return *done == 0 ? std::nullopt : std::optional<int>(status);
}

bool hasEnded(pid_t pid)
{
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid != 0;
        if (errno != EINTR)
            return true; // not our child (any more): there is nothing to wait for
    }
}

} // namespace posix
