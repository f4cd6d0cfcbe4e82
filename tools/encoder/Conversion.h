#pragma once

#include "EncoderCache.h"
#include "EncoderCatalog.h"
#include "EventLoop.h"
#include "LegacyCommand.h"
#include "OutputChannel.h"
#include "Progress.h"
#include "ToolPaths.h"
#include "Translator.h"

#include <optional>
#include <string>
#include <vector>

// One run of the front end: list ffmpeg's encoders (kept between runs; when ffmpeg must be asked,
// the source is probed beside it), translate the command line, run ffmpeg while reporting
// progress, and check the result. Returns the exit status of the front end.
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
    // A child and its pipes as the loop sees them.
    struct Job
    {
        bool started = false;
        bool exited = false;
        int status = 0;
        int openPipes = 0;
        std::string output; // its standard output, when it is collected
        std::string error; // why it did not start

        bool done() const { return !started || (exited && openPipes == 0); }
    };

    void startCollecting(Job &job, const std::vector<std::string> &argv);
    void startFfmpeg(Job &job, const std::vector<std::string> &argv);
    void watchPipe(Job &job, int fd, EventLoop::DataHandler onData);
    void waitFor(const std::vector<const Job *> &jobs);
    // ffmpeg and the check of its result.
    int convert(const std::vector<std::string> &argv, const Translation &translation, Job &sourceProbe);
    static std::optional<EncoderCatalog> cachedCatalog(const std::optional<EncoderCache> &cache);
    // Waits for the listing and reads it; the exit status when the run cannot go on.
    std::optional<int> takeListing(Job &listing, EncoderCatalog &catalog,
                                   const std::optional<EncoderCache> &cache);
    int stopped();
    void tick() { m_out.progress(m_progress.line()); }

    OutputChannel &m_out;
    ToolPaths m_tools;
    LegacyCommand m_command;
    ProgressState m_progress;
    EventLoop m_loop;
    LineSplitter m_logLines;
    LineSplitter m_progressLines;
};

// An argument list as one line a POSIX shell reads back into the same arguments.
std::string shellQuoted(const std::vector<std::string> &args);
