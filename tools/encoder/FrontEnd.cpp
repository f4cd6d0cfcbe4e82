#include "FrontEnd.h"

#include "Conversion.h"
#include "LegacyCommand.h"
#include "OutputChannel.h"
#include "ToolPaths.h"

#include "platform/SignalPipe.h"
#include "platform/StandardDescriptors.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <cerrno>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

// Waits (a short while at most) for the processes a child left behind: a sandbox's processes, whose
// bubblewrap has gone, end by their death signal a moment later and come to the front end, the
// subreaper of its descendants; none outlives it.
void reapLeftBehind(std::chrono::milliseconds most)
{
    const auto deadline = std::chrono::steady_clock::now() + most;
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0)
            continue;
        if ((pid < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

RunOptions takeRunOptions(std::vector<std::string> &args, const char *printValue, const char *stallValue)
{
    RunOptions options;
    if (printValue && *printValue && std::string_view(printValue) != "0")
        options.print = RunOptions::Print::Print;
    if (!args.empty() && args.front() == PrintOnlySwitch) {
        options.print = RunOptions::Print::Only;
        args.erase(args.begin());
    }
    if (stallValue && *stallValue) {
        char *end = nullptr;
        const double seconds = std::strtod(stallValue, &end);
        if (*end == '\0' && seconds > 0 && seconds < 1e6)
            options.stallLimit = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    return options;
}

int runFrontEnd(int argc, char **argv)
{
    // No pipe of ours may take the place of a standard descriptor.
    posix::ensureStandardDescriptors();
    // SIGTERM, SIGINT and SIGHUP end the front end after they are passed on to its children; SIGCHLD
    // wakes the event loop.
    const posix::Result<void> signals = posix::installSignalPipe({SIGTERM, SIGINT, SIGHUP}, {SIGCHLD});
    // A reader that went away must not kill the conversion: writes then fail with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // ffmpeg and ffprobe inherit it: glibc reserves 64 MiB of address space for each malloc arena,
    // up to eight arenas a CPU, one per thread that allocates; under the children's memory bound
    // ffmpeg 7.1's threads (one per decoder, filter and encoder, each with threads of its own)
    // then fail to start on a machine with many CPUs. Two arenas cost no measurable time.
    ::setenv("MALLOC_ARENA_MAX", "2", 1);
    OutputChannel out;
    if (!signals)
        out.message("cnvrtWin32: " + signals.failure().text);

    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    const RunOptions options = takeRunOptions(args, std::getenv("QUENDAL_ENCODER_PRINT_COMMAND"),
                                              std::getenv("QUENDAL_ENCODER_STALL_SECONDS"));
    const posix::Result<LegacyCommand> command = parseLegacyCommand(args);
    if (!command) {
        // The reason last: the converter shows the last line.
        out.essential("usage: cnvrtWin32.dll -i SOURCE [-y] [options] DEST");
        out.essential("cnvrtWin32: " + command.failure().text);
        return 2;
    }
    const posix::Result<ToolPaths> tools = locateTools();
    if (!tools) {
        out.essential("cnvrtWin32: " + tools.failure().text);
        return 127;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const int status = Conversion(out, *tools, *command, options).run();
    reapLeftBehind(std::chrono::seconds(3));
    return status;
}
