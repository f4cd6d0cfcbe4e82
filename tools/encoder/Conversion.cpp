#include "Conversion.h"

#include "ChildProcess.h"
#include "EncoderCache.h"
#include "EncoderCatalog.h"
#include "EventLoop.h"
#include "MediaProbe.h"
#include "Signals.h"
#include "Translator.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds ProgressInterval {200};

std::string describeStatus(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

int exitCodeOf(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

bool succeeded(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string shellQuoted(const std::vector<std::string> &args)
{
    std::string line;
    for (const std::string &arg : args) {
        if (!line.empty())
            line += ' ';
        bool plain = !arg.empty()
            && arg.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=,+-")
                == std::string::npos;
        if (plain) {
            line += arg;
            continue;
        }
        line += '\'';
        for (char c : arg)
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

Conversion::Conversion(OutputChannel &out, ToolPaths tools, LegacyCommand command)
    : m_out(out)
    , m_tools(std::move(tools))
    , m_command(std::move(command))
{ }

Conversion::PrintMode Conversion::printModeFromEnvironment()
{
    const char *value = std::getenv("QUENDAL_ENCODER_PRINT_COMMAND");
    if (!value || !*value || std::string_view(value) == "0")
        return PrintMode::None;
    return std::string_view(value) == "only" ? PrintMode::PrintOnly : PrintMode::Print;
}

void Conversion::watchPipe(Job &job, int fd, EventLoop::DataHandler onData)
{
    ++job.openPipes;
    m_loop.watch(fd, std::move(onData), [&job] { --job.openPipes; });
}

void Conversion::startCollecting(Job &job, const std::vector<std::string> &argv)
{
    int readEnd, writeEnd;
    if (!makeReadPipe(readEnd, writeEnd)) {
        job.error = "cannot make a pipe";
        return;
    }
    pid_t pid = spawnChild(argv, {{1, writeEnd}, {2, -1}}, job.error);
    close(writeEnd);
    if (pid < 0) {
        close(readEnd);
        return;
    }
    job.started = true;
    m_loop.addChild(pid, [&job](int status) {
        job.exited = true;
        job.status = status;
    });
    watchPipe(job, readEnd, [&job](std::string_view data) {
        if (job.output.size() < (1u << 20))
            job.output.append(data);
    });
}

void Conversion::startFfmpeg(Job &job, const std::vector<std::string> &argv)
{
    int logRead, logWrite, progressRead, progressWrite;
    if (!makeReadPipe(logRead, logWrite)) {
        job.error = "cannot make a pipe for ffmpeg";
        return;
    }
    if (!makeReadPipe(progressRead, progressWrite)) {
        close(logRead);
        close(logWrite);
        job.error = "cannot make a pipe for ffmpeg";
        return;
    }
    pid_t pid = spawnChild(argv, {{1, logWrite}, {2, logWrite}, {3, progressWrite}}, job.error);
    close(logWrite);
    close(progressWrite);
    if (pid < 0) {
        close(logRead);
        close(progressRead);
        return;
    }
    job.started = true;
    m_loop.addChild(pid, [&job](int status) {
        job.exited = true;
        job.status = status;
    });
    watchPipe(job, logRead, [this](std::string_view data) {
        m_logLines.feed(data,
                        [this](std::string_view line) { m_out.message("ffmpeg: " + std::string(line)); });
    });
    watchPipe(job, progressRead, [this](std::string_view data) {
        m_progressLines.feed(data, [this](std::string_view line) { m_progress.feedProgressLine(line); });
    });
}

void Conversion::waitFor(const std::vector<const Job *> &jobs)
{
    m_loop.runUntil([&jobs] {
        return std::all_of(jobs.begin(), jobs.end(), [](const Job *job) { return job->done(); });
    });
}

int Conversion::stopped()
{
    // Whatever is still running has been sent the signal too; it is waited for, so no child
    // outlives the front end.
    m_loop.runUntil([] { return false; });
    int sig = terminationSignal();
    m_out.finish();
    m_out.essential("cnvrtWin32: stopped by signal " + std::to_string(sig));
    return 128 + sig;
}

std::optional<EncoderCatalog> Conversion::cachedCatalog(const std::optional<EncoderCache> &cache)
{
    if (!cache)
        return std::nullopt;
    std::optional<std::string> listing = cache->load();
    if (!listing)
        return std::nullopt;
    EncoderCatalog catalog = EncoderCatalog::parse(*listing);
    if (catalog.empty())
        return std::nullopt;
    return catalog;
}

std::optional<int> Conversion::takeListing(Job &listing, EncoderCatalog &catalog,
                                           const std::optional<EncoderCache> &cache)
{
    waitFor({&listing});
    if (terminationSignal())
        return stopped();
    if (!listing.started) {
        m_out.essential("cnvrtWin32: " + listing.error);
        return 127;
    }
    catalog = EncoderCatalog::parse(listing.output);
    if (!succeeded(listing.status) || catalog.empty()) {
        m_out.essential("cnvrtWin32: " + m_tools.ffmpeg + " did not list its encoders ("
                        + describeStatus(listing.status) + ")");
        return succeeded(listing.status) ? 1 : exitCodeOf(listing.status);
    }
    if (cache)
        cache->store(listing.output); // when it cannot be kept, the next run asks again
    return std::nullopt;
}

int Conversion::run()
{
    const PrintMode printMode = printModeFromEnvironment();
    m_loop.setTick(ProgressInterval, [this] { tick(); });
    tick();

    // The listing decides the translation; it is kept between runs, and when ffmpeg must be asked
    // the source is probed meanwhile (its duration for the progress line, its streams for the
    // check of the result).
    const std::optional<EncoderCache> cache = EncoderCache::forFfmpeg(m_tools.ffmpeg);
    std::optional<EncoderCatalog> cached = cachedCatalog(cache);
    const bool fromCache = cached.has_value();
    Job listing, sourceProbe;
    if (!fromCache)
        startCollecting(listing, {m_tools.ffmpeg, "-hide_banner", "-encoders"});
    if (printMode != PrintMode::PrintOnly && !m_tools.ffprobe.empty())
        startCollecting(
            sourceProbe,
            probeArguments(m_tools.ffprobe, mediaPathArgument(m_command.source), ProbeOf::Source));
    EncoderCatalog catalog;
    if (fromCache) {
        catalog = std::move(*cached);
    } else if (std::optional<int> failure = takeListing(listing, catalog, cache)) {
        return *failure;
    }

    Translation translation = translateCommand(m_command, catalog);
    for (const std::string &note : translation.notes)
        m_out.essential(note); // a few lines at most, and each one matters
    std::vector<std::string> argv {m_tools.ffmpeg};
    argv.insert(argv.end(), translation.args.begin(), translation.args.end());
    if (printMode != PrintMode::None)
        m_out.command("cnvrtWin32: ffmpeg command: " + shellQuoted(argv));
    if (printMode == PrintMode::PrintOnly)
        return 0;
    if (m_tools.ffprobe.empty()) {
        m_out.essential("cnvrtWin32: ffprobe not found beside " + m_tools.ffmpeg
                        + " or on PATH; the result could not be checked");
        return 127;
    }

    const int status = convert(argv, translation, sourceProbe);
    if (fromCache && status != 0 && !terminationSignal())
        cache->drop(); // perhaps the listing no longer holds: the next run asks ffmpeg again
    return status;
}

int Conversion::convert(const std::vector<std::string> &argv, const Translation &translation,
                        Job &sourceProbe)
{
    Job ffmpeg;
    startFfmpeg(ffmpeg, argv);
    if (!ffmpeg.started) {
        m_out.essential("cnvrtWin32: " + ffmpeg.error);
        m_loop.runUntil([] { return false; });
        return 127;
    }
    bool durationSet = false;
    m_loop.setTick(ProgressInterval, [this, &sourceProbe, &durationSet, &ffmpeg] {
        if (!durationSet && sourceProbe.done()) {
            durationSet = true;
            MediaProbe source = MediaProbe::parse(sourceProbe.output, succeeded(sourceProbe.status));
            if (source.duration)
                m_progress.setDuration(*source.duration);
        }
        // A line on every tick, also while the result is checked: the reader's waits stay short.
        tick();
    });
    waitFor({&ffmpeg, &sourceProbe});
    m_logLines.flush([this](std::string_view line) { m_out.message("ffmpeg: " + std::string(line)); });
    if (terminationSignal())
        return stopped();
    if (!succeeded(ffmpeg.status)) {
        m_out.last(m_progress.line(), "cnvrtWin32: ffmpeg failed (" + describeStatus(ffmpeg.status) + ")");
        return exitCodeOf(ffmpeg.status) == 0 ? 1 : exitCodeOf(ffmpeg.status);
    }
    std::optional<MediaProbe> source;
    if (sourceProbe.started) {
        source = MediaProbe::parse(sourceProbe.output, succeeded(sourceProbe.status));
        if (source->duration)
            m_progress.setDuration(*source->duration);
    }

    Job check;
    startCollecting(check, probeArguments(m_tools.ffprobe, translation.outputPath, ProbeOf::Result));
    waitFor({&check});
    if (terminationSignal())
        return stopped();
    MediaProbe result = MediaProbe::parse(check.output, check.started && succeeded(check.status));
    if (auto problem = resultProblem(m_command.dest, result, source, translation)) {
        m_out.last(m_progress.line(), "cnvrtWin32: " + *problem);
        return 1;
    }
    m_out.last(m_progress.line(), "cnvrtWin32: finished " + m_command.dest);
    return 0;
}
