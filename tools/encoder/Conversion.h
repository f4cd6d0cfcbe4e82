#pragma once

#include "Confinement.h"
#include "EncoderCache.h"
#include "EncoderCatalog.h"
#include "EventLoop.h"
#include "FfmpegLog.h"
#include "FrontEnd.h"
#include "LegacyCommand.h"
#include "MediaProbe.h"
#include "OutputChannel.h"
#include "PendingOutput.h"
#include "Progress.h"
#include "RunawayWatch.h"
#include "ToolPaths.h"
#include "Translator.h"

#include "platform/Descriptor.h"
#include "platform/Spawn.h"

#include <optional>
#include <string>
#include <vector>

// One run of the front end: list ffmpeg's encoders (kept between runs), probe the source meanwhile,
// translate the command line, run ffmpeg on a temporary file beside the destination while
// reporting progress and watching that it gets on, check the result, and only then put it in the
// destination's place. Returns the exit status of the front end. Every ffmpeg and ffprobe that
// reads the download or the result is kept to the formats a download can be (InputRules), within
// the limits (ChildLimits) and shut in as the machine allows (Confinement).
class Conversion
{
public:
    Conversion(OutputChannel &out, ToolPaths tools, LegacyCommand command, RunOptions options = {});

    int run();

private:
    // A child and its pipes as the loop sees them. The run's children are members, so the handlers
    // the loop keeps for them (and the tick) refer to this object only, which outlives the loop.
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

    // What a confined child may read and write (paths as the encoder has them).
    struct Access
    {
        std::string reads;
        std::string writes;
    };
    // An access of nullptr: the child is not confined (the encoder listing reads no download).
    bool startJob(Job &job, const std::vector<std::string> &argv,
                  const std::vector<posix::ChildDescriptor> &descriptors, const Access *access);
    void startCollecting(Job &job, const std::vector<std::string> &argv, const Access *access);
    void startFfmpeg(const std::vector<std::string> &argv);
    void watchPipe(Job &job, posix::Descriptor fd, EventLoop::DataHandler onData);
    void waitFor(const std::vector<const Job *> &jobs);
    // Waits for probes no longer than the stall limit; then they are ended (and waited for).
    void waitForProbes(const std::vector<const Job *> &jobs);
    static std::optional<EncoderCatalog> cachedCatalog(const std::optional<EncoderCache> &cache);
    // Waits for the listing and reads it; the exit status when the run cannot go on.
    std::optional<int> takeListing(EncoderCatalog &catalog, const std::optional<EncoderCache> &cache);
    void startSourceProbe();
    std::optional<MediaProbe> probedSource() const;
    // ffmpeg writing to the pending output, the check of its result, and putting it in place.
    int convert(const std::vector<std::string> &argv, const Translation &translation, PendingOutput &output);
    std::optional<int> chooseConfinement();
    void noteRefusal(std::string_view line);
    std::string ffmpegFailure() const;
    std::optional<std::string> sparseSource() const;
    void onTick();
    void watchProgress(EventLoop::Clock::time_point now);
    int stopped();
    int fail(const std::string &reason); // the closing line, and status 1

    OutputChannel &m_out;
    ToolPaths m_tools;
    LegacyCommand m_command;
    RunOptions m_options;
    ProgressState m_progress;
    FfmpegLog m_ffmpegLog;
    LineSplitter m_logLines;
    LineSplitter m_progressLines;
    Job m_listing;
    Job m_sourceProbe;
    Job m_ffmpeg;
    Job m_check;
    Job m_frameCount; // the result's frames, counted where its duration looks short
    bool m_durationSet = false;
    unsigned long m_advancesSeen = 0;
    EventLoop::Clock::time_point m_lastAdvance;
    bool m_stalled = false; // ffmpeg made no progress for the stall limit and was ended
    RunawayWatch m_runaway;
    bool m_sparse = false; // the source claims far more time than its bytes hold; ffmpeg was ended
    bool m_ranAway = false; // ffmpeg was filling hours the source does not have, and was ended
    std::optional<Confinement> m_confinement;
    std::string m_refusedFormat; // the demuxer the format whitelist refused, as ffmpeg said
    bool m_outOfMemory = false; // a line of ffmpeg's said an allocation failed
    std::string m_ffmpegWrites; // the file a confined ffmpeg may write
    EventLoop m_loop; // last: it goes first, with the handlers that refer to the members above
};

// An argument list as one line a POSIX shell reads back into the same arguments.
std::string shellQuoted(const std::vector<std::string> &args);
