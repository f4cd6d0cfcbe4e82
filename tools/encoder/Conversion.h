#pragma once

#include "LegacyCommand.h"
#include "OutputChannel.h"
#include "Progress.h"
#include "ToolPaths.h"

#include <string>
#include <vector>

// One run of the front end: list ffmpeg's encoders, translate the command line, run ffmpeg while
// reporting progress, and check the result. Returns the exit status of the front end.
class Conversion
{
public:
    Conversion(OutputChannel &out, ToolPaths tools, LegacyCommand command);

    int run();

    // QUENDAL_ENCODER_PRINT_COMMAND=1 prints the ffmpeg command before running it; "only" prints
    // it and stops there.
    enum class PrintMode { None, Print, PrintOnly };
    static PrintMode printModeFromEnvironment();

private:
    struct CapturedRun
    {
        bool started = false;
        int status = 0;
        std::string output;
        std::string error;
    };

    CapturedRun runCaptured(const std::vector<std::string> &argv);
    int runFfmpeg(const std::vector<std::string> &argv, const std::string &sourceArgument);
    int stopped();
    void tick() { m_out.progress(m_progress.line()); }

    OutputChannel &m_out;
    ToolPaths m_tools;
    LegacyCommand m_command;
    ProgressState m_progress;
    std::string m_sourceProbeOutput;
    int m_sourceProbeStatus = -1;
};

// An argument list as one line a POSIX shell reads back into the same arguments.
std::string shellQuoted(const std::vector<std::string> &args);
