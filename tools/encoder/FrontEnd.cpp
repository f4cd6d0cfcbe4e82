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
    return Conversion(out, *tools, *command, options).run();
}
