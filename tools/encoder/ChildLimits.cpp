#include "ChildLimits.h"

#include <csignal>
#include <sys/wait.h>

namespace {

std::string gibibytes(rlim_t bytes)
{
    return std::to_string(bytes >> 30) + " GiB";
}

// The signal that ended the child, directly or through bubblewrap's exit status; 0 when none.
int endingSignal(int status)
{
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    if (WIFEXITED(status) && WEXITSTATUS(status) > 128)
        return WEXITSTATUS(status) - 128;
    return 0;
}

} // namespace

std::vector<posix::ChildLimit> ChildLimits::all()
{
    return {{RLIMIT_AS, AddressSpace}, {RLIMIT_FSIZE, FileSize}, {RLIMIT_CPU, CpuSeconds},
            {RLIMIT_CORE, 0}};
}

std::optional<std::string> limitHit(int status, const std::string &reason)
{
    const int sig = endingSignal(status);
    if (sig == SIGXCPU)
        return "its CPU time limit (" + std::to_string(ChildLimits::CpuSeconds / 3600) + " hours)";
    if (sig == SIGXFSZ || reason.find("File too large") != std::string::npos)
        return "the file size limit (" + gibibytes(ChildLimits::FileSize) + ")";
    if (reason.find("Cannot allocate memory") != std::string::npos
        || reason.find("std::bad_alloc") != std::string::npos
        || reason.find("out of memory") != std::string::npos)
        return "its memory bound (" + gibibytes(ChildLimits::AddressSpace) + ")";
    return std::nullopt;
}
