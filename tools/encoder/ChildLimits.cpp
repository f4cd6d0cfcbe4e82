/*
 * Turns the bounds in ChildLimits into resource-limit pairs for spawning, and reads a finished
 * child's wait status and log to name the bound it hit.
 */
#include "ChildLimits.h"

#include <algorithm>
#include <csignal>
#include <sys/wait.h>

namespace {

std::string gibibytes(rlim_t bytes)
{
    // Whole gibibytes, rounded down: 1 << 30 gives "1 GiB", 8 << 30 gives "8 GiB".
    return std::to_string(bytes >> 30) + " GiB";
}

// The signal that ended the child, directly or through bubblewrap's exit status; 0 when none.
int endingSignal(int status)
{
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    // An exit code of 137 reads as signal 9.
    if (WIFEXITED(status) && WEXITSTATUS(status) > 128)
        return WEXITSTATUS(status) - 128;
    return 0;
}

} // namespace

std::vector<posix::ChildLimit> ChildLimits::all()
{
    // A core limit of 0 keeps a crashing child from writing a core file.
    return {{RLIMIT_AS, AddressSpace}, {RLIMIT_FSIZE, FileSize}, {RLIMIT_CPU, CpuSeconds},
            {RLIMIT_CORE, 0}};
}

bool saysOutOfMemory(std::string_view line)
{
    constexpr std::string_view Signs[] = {"Cannot allocate memory", "get_buffer() failed (-12", "std::bad_alloc",
                                          "out of memory"};
    return std::any_of(std::begin(Signs), std::end(Signs),
                       [line](std::string_view sign) { return line.find(sign) != std::string_view::npos; });
}

std::optional<std::string> limitHit(int status, bool outOfMemory, const std::string &reason)
{
    const int sig = endingSignal(status);
    // The limits are checked in order (CPU time, then file size, then memory), so only the first
    // match is named; 43200 seconds prints as 12 hours.
    if (sig == SIGXCPU)
        return "its CPU time limit (" + std::to_string(ChildLimits::CpuSeconds / 3600) + " hours)";
    if (sig == SIGXFSZ || reason.find("File too large") != std::string::npos)
        return "the file size limit (" + gibibytes(ChildLimits::FileSize) + ")";
    if (outOfMemory || saysOutOfMemory(reason))
        return "its memory bound (" + gibibytes(ChildLimits::AddressSpace) + ")";
    return std::nullopt;
}
