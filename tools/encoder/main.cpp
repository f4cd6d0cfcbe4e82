// cnvrtWin32.dll: the encoder the converter runs. It takes the converter's FFmpeg-style command
// line in its older option dialect, runs the installed ffmpeg with today's options as its child,
// and exits with ffmpeg's status once the result has been checked.
#include "ChildProcess.h"
#include "Conversion.h"
#include "LegacyCommand.h"
#include "OutputChannel.h"
#include "Signals.h"
#include "ToolPaths.h"

int main(int argc, char **argv)
{
    ensureStandardDescriptors();
    installSignalHandlers();
    OutputChannel out;

    std::string error;
    auto command = parseLegacyCommand(argc, argv, error);
    if (!command) {
        out.essential("cnvrtWin32: " + error);
        out.essential("usage: cnvrtWin32.dll -i SOURCE [-y] [options] DEST");
        return 2;
    }
    auto tools = locateTools(error);
    if (!tools) {
        out.essential("cnvrtWin32: " + error);
        return 127;
    }
    return Conversion(out, *tools, *command).run();
}
