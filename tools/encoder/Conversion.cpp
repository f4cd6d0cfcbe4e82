#include "Conversion.h"

#include "ChildLimits.h"
#include "InputRules.h"

#include "platform/Pipe.h"
#include "platform/SignalPipe.h"
#include "platform/Spawn.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

constexpr std::chrono::milliseconds ProgressInterval {200};
// How long a run waits for the source's frame rate when that is all the translation lacks.
constexpr std::chrono::milliseconds RateProbeWait {3000};
// What the checks may take the result for: the demuxers of every container the presets write
// ("mov" reads MP4, 3GP and 3G2 too). The check of the result's container names any other.
constexpr std::string_view ResultFormats = "avi,asf,mov,mp3,wav,flv,mpeg,rm,matroska,ogg,mpegts";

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

bool exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string secondsText(std::chrono::milliseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", duration.count() / 1000.0);
    return text;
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

Conversion::Conversion(OutputChannel &out, ToolPaths tools, LegacyCommand command, RunOptions options)
    : m_out(out)
    , m_tools(std::move(tools))
    , m_command(std::move(command))
    , m_options(options)
{ }

void Conversion::watchPipe(Job &job, posix::Descriptor fd, EventLoop::DataHandler onData)
{
    ++job.openPipes;
    m_loop.watch(std::move(fd), std::move(onData), [&job] { --job.openPipes; });
}

// Starts argv with the given descriptors; the write ends are closed here once the child holds its
// copies. False with job.error filled when it did not start.
bool Conversion::startJob(Job &job, const std::vector<std::string> &argv,
                          const std::vector<posix::ChildDescriptor> &descriptors, const Access *access)
{
    posix::Result<pid_t> pid = posix::Failure {"nothing started"};
    if (access && m_confinement) {
        const posix::Result<Confinement::Start> start =
            m_confinement->prepare(argv, access->reads, access->writes);
        if (!start) {
            job.error = "cannot confine " + argv.front() + ": " + start.failure().text;
            return false;
        }
        pid = posix::spawn(start->argv, descriptors, start->options);
    } else {
        pid = posix::spawn(argv, descriptors, {.endsWithParent = true});
    }
    if (!pid) {
        job.error = pid.failure().text;
        return false;
    }
    job.started = true;
    m_loop.addChild(*pid, [&job](int status) {
        job.exited = true;
        job.status = status;
    });
    return true;
}

void Conversion::startCollecting(Job &job, const std::vector<std::string> &argv, const Access *access)
{
    posix::Result<posix::Pipe> output = posix::makePipe({.nonBlockingRead = true});
    if (!output) {
        job.error = output.failure().text;
        return;
    }
    if (!startJob(job, argv, {{1, output->writeEnd.get()}, {2, -1}}, access))
        return;
    output->writeEnd.reset();
    watchPipe(job, std::move(output->readEnd), [&job](std::string_view data) {
        if (job.output.size() < (1u << 20))
            job.output.append(data);
    });
}

void Conversion::startFfmpeg(const std::vector<std::string> &argv)
{
    posix::Result<posix::Pipe> log = posix::makePipe({.nonBlockingRead = true});
    posix::Result<posix::Pipe> progress = posix::makePipe({.nonBlockingRead = true});
    if (!log || !progress) {
        const posix::Failure &failure = (!log ? log : progress).failure();
        m_ffmpeg.error = posix::systemFailure(failure.code, "cannot make a pipe for ffmpeg").text;
        return;
    }
    const int logEnd = log->writeEnd.get();
    const Access access {m_command.source, m_ffmpegWrites};
    if (!startJob(m_ffmpeg, argv, {{1, logEnd}, {2, logEnd}, {3, progress->writeEnd.get()}}, &access))
        return;
    log->writeEnd.reset();
    progress->writeEnd.reset();
    watchPipe(m_ffmpeg, std::move(log->readEnd), [this](std::string_view data) {
        m_logLines.feed(data, [this](std::string_view line) {
            noteRefusal(line);
            m_out.message("ffmpeg: " + m_ffmpegLog.feed(line));
        });
    });
    watchPipe(m_ffmpeg, std::move(progress->readEnd), [this](std::string_view data) {
        m_progressLines.feed(data, [this](std::string_view line) {
            m_progress.feedProgressLine(line);
            m_runaway.feed(line);
        });
    });
}

void Conversion::waitFor(const std::vector<const Job *> &jobs)
{
    m_loop.runUntil([&jobs] {
        return std::all_of(jobs.begin(), jobs.end(), [](const Job *job) { return job->done(); });
    });
}

// A probe that hangs (a source that never delivers) holds the run up no longer than a stalled ffmpeg
// would. One that was ended tells nothing, as one that failed.
void Conversion::waitForProbes(const std::vector<const Job *> &jobs)
{
    const auto allDone = [&jobs] {
        return std::all_of(jobs.begin(), jobs.end(), [](const Job *job) { return job->done(); });
    };
    const auto deadline = EventLoop::Clock::now() + m_options.stallLimit;
    m_loop.runUntil([&] { return allDone() || EventLoop::Clock::now() >= deadline; });
    if (allDone())
        return;
    m_loop.endChildren();
    waitFor(jobs);
}

int Conversion::stopped()
{
    // Whatever is still running has been sent the signal too; it is waited for, so no child
    // outlives the front end.
    m_loop.runUntil([] { return false; });
    int sig = posix::firstNotedSignal();
    m_out.finish();
    m_out.essential("cnvrtWin32: stopped by signal " + std::to_string(sig));
    return 128 + sig;
}

int Conversion::fail(const std::string &reason)
{
    m_out.last(m_progress.line(), "cnvrtWin32: " + reason);
    return 1;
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

std::optional<int> Conversion::takeListing(EncoderCatalog &catalog, const std::optional<EncoderCache> &cache)
{
    waitFor({&m_listing});
    if (posix::firstNotedSignal())
        return stopped();
    if (!m_listing.started) {
        m_out.essential("cnvrtWin32: " + m_listing.error);
        return 127;
    }
    catalog = EncoderCatalog::parse(m_listing.output);
    if (!succeeded(m_listing.status) || catalog.empty()) {
        m_out.essential("cnvrtWin32: " + m_tools.ffmpeg + " did not list its encoders ("
                        + describeStatus(m_listing.status) + ")");
        return succeeded(m_listing.status) ? 1 : exitCodeOf(m_listing.status);
    }
    if (cache)
        static_cast<void>(cache->store(m_listing.output)); // when it cannot be kept, the next run asks again
    return std::nullopt;
}

void Conversion::startSourceProbe()
{
    const Access access {m_command.source, {}};
    startCollecting(m_sourceProbe,
                    withRulesBeforeFile(probeArguments(m_tools.ffprobe, mediaPathArgument(m_command.source),
                                                       ProbeOf::Source),
                                        DownloadFormats),
                    &access);
}

// The confinement is chosen once a run, before anything reads the download, and said in the log.
std::optional<int> Conversion::chooseConfinement()
{
    posix::Result<Confinement> chosen =
        Confinement::choose(m_tools, std::getenv("QUENDAL_ENCODER_CONFINEMENT"));
    if (!chosen) {
        m_out.essential("cnvrtWin32: cannot confine ffmpeg as asked: " + chosen.failure().text);
        return 1;
    }
    m_confinement = std::move(*chosen);
    m_out.message("cnvrtWin32: confinement: " + m_confinement->description());
    return std::nullopt;
}

void Conversion::noteRefusal(std::string_view line)
{
    if (std::optional<std::string> refused = refusedFormatIn(line))
        m_refusedFormat = std::move(*refused);
    m_outOfMemory = m_outOfMemory || saysOutOfMemory(line);
}

// Why ffmpeg failed, for the closing line: a refused format in the user's words, a limit by name,
// else its status and last word.
std::string Conversion::ffmpegFailure() const
{
    if (!m_refusedFormat.empty())
        return refusalText(m_refusedFormat);
    if (const std::optional<std::string> sniffed = sniffedFormat(m_command.source))
        return refusalText(*sniffed);
    const std::string &reason = m_ffmpegLog.reason();
    if (const std::optional<std::string> limit = limitHit(m_ffmpeg.status, m_outOfMemory, reason))
        return "cnvrtWin32: ffmpeg reached " + *limit + " and was stopped ("
            + describeStatus(m_ffmpeg.status) + ")" + (reason.empty() ? std::string() : ": " + reason);
    return "cnvrtWin32: ffmpeg failed (" + describeStatus(m_ffmpeg.status) + ")"
        + (reason.empty() ? std::string() : ": " + reason);
}

std::optional<MediaProbe> Conversion::probedSource() const
{
    if (!m_sourceProbe.started || !m_sourceProbe.done())
        return std::nullopt;
    return MediaProbe::parse(m_sourceProbe.output, succeeded(m_sourceProbe.status));
}

// Why the source is not converted although it opens: it claims far more time than its bytes hold.
std::optional<std::string> Conversion::sparseSource() const
{
    const std::optional<MediaProbe> source = probedSource();
    struct stat info;
    if (!source || !source->duration || stat(m_command.source.c_str(), &info) != 0)
        return std::nullopt;
    if (!SourceDensity::tooSparse(*source->duration, info.st_size))
        return std::nullopt;
    return "the source claims " + formatClock(*source->duration) + " but holds only "
        + std::to_string(info.st_size) + " bytes, far too few for that (its time stamps jump by hours or its "
          "sample rate is a few hertz): it is not converted";
}

void Conversion::onTick()
{
    if (!m_durationSet && m_sourceProbe.done()) {
        m_durationSet = true;
        if (std::optional<MediaProbe> source = probedSource(); source && source->duration)
            m_progress.setDuration(*source->duration);
    }
    if (m_ffmpeg.started && !m_ffmpeg.exited) {
        watchProgress(EventLoop::Clock::now());
        if (!m_sparse && m_sourceProbe.done() && sparseSource()) {
            m_sparse = true;
            m_loop.endChildren();
        }
    }
    // A line on every tick, also while the result is checked: the reader's waits stay short.
    m_out.progress(m_progress.line());
}

// ffmpeg reports where it is five times a second; when that stands still for the stall limit,
// it hangs (a source that never delivers, a stuck output): it is ended, and the run fails.
void Conversion::watchProgress(EventLoop::Clock::time_point now)
{
    if (m_progress.advances() != m_advancesSeen) {
        m_advancesSeen = m_progress.advances();
        m_lastAdvance = now;
    } else if (!m_stalled && now - m_lastAdvance >= m_options.stallLimit) {
        m_stalled = true;
        m_loop.endChildren();
    }
    if (!m_ranAway && !m_stalled && m_runaway.ranAway()) {
        m_ranAway = true;
        m_loop.endChildren();
    }
}

int Conversion::run()
{
    const bool printOnly = m_options.print == RunOptions::Print::Only;
    m_loop.setTick(ProgressInterval, [this] { onTick(); });
    m_out.progress(m_progress.line());

    // The listing decides the translation; it is kept between runs, and the source is probed
    // meanwhile (its duration for the progress line and the check of the result, its picture size
    // for the encoders that take only some sizes, its streams for the check).
    if (!printOnly) {
        if (const std::optional<int> failure = chooseConfinement())
            return *failure;
    }
    const std::optional<EncoderCache> cache = EncoderCache::forFfmpeg(m_tools.ffmpeg);
    std::optional<EncoderCatalog> cached = cachedCatalog(cache);
    const bool fromCache = cached.has_value();
    if (!fromCache)
        startCollecting(m_listing, {m_tools.ffmpeg, "-hide_banner", "-encoders"}, nullptr);
    if (!printOnly && !m_tools.ffprobe.empty())
        startSourceProbe();
    EncoderCatalog catalog;
    if (fromCache) {
        catalog = std::move(*cached);
    } else if (std::optional<int> failure = takeListing(catalog, cache)) {
        return *failure;
    }

    Translation translation = translateCommand(m_command, catalog);
    if (translation.needsSource() && !m_tools.ffprobe.empty()) {
        // A run that only prints the command probes the source only here, where the command needs it.
        if (!m_sourceProbe.started)
            startSourceProbe();
        // A probe that hangs (a source that never delivers) holds the run up no longer than a
        // stalled ffmpeg would; ffmpeg then meets the same source, and the stall ends them both.
        // The keyframe interval alone is not worth more than a short wait: without the source's
        // rate it is reckoned from a low one.
        const auto wait = translation.needsSourceSize ? m_options.stallLimit
                                                      : std::min(m_options.stallLimit, RateProbeWait);
        const auto deadline = EventLoop::Clock::now() + wait;
        m_loop.runUntil([&] { return m_sourceProbe.done() || EventLoop::Clock::now() >= deadline; });
        if (posix::firstNotedSignal())
            return stopped();
        if (const std::optional<MediaProbe> source = probedSource())
            translation = translateCommand(m_command, catalog, source->facts());
    }
    for (const std::string &note : translation.notes)
        m_out.essential(note); // a few lines at most, and each one matters
    std::vector<std::string> argv {m_tools.ffmpeg};
    const std::string title = titleFromSource(m_command.source);
    if (printOnly) {
        const std::vector<std::string> args = translation.argsTitled(title);
        argv.insert(argv.end(), args.begin(), args.end());
        m_out.command("cnvrtWin32: ffmpeg command: " + shellQuoted(argv));
        return 0;
    }
    if (m_tools.ffprobe.empty()) {
        m_out.essential("cnvrtWin32: ffprobe not found beside " + m_tools.ffmpeg
                        + " or on PATH; the result could not be checked");
        return 127;
    }
    if (!m_command.overwrite && exists(m_command.dest))
        return fail(m_command.dest + " exists and is not overwritten without -y");
    PendingOutput output(m_command.dest);
    if (output.path().empty())
        return fail("no free name for a temporary file beside " + m_command.dest);
    std::vector<std::string> args = translation.argsWritingTo(mediaPathArgument(output.path()), title);
    // A confined ffmpeg may write only a file that is there already: it is made here (never over
    // another) and ffmpeg writes over it.
    if (m_confinement && m_confinement->kind() != Confinement::Kind::LimitsOnly) {
        if (const posix::Result<void> made = output.create(); !made)
            return fail(made.failure().text);
        args[translation.overwriteArg] = "-y";
        m_ffmpegWrites = output.path();
    }
    argv.insert(argv.end(), args.begin(), args.end());
    argv = withRulesBeforeInput(std::move(argv), DownloadFormats);
    if (m_options.print == RunOptions::Print::Print)
        m_out.command("cnvrtWin32: ffmpeg command: " + shellQuoted(argv));

    const int status = convert(argv, translation, output);
    if (fromCache && status != 0 && !posix::firstNotedSignal())
        cache->drop(); // perhaps the listing no longer holds: the next run asks ffmpeg again
    return status;
}

int Conversion::convert(const std::vector<std::string> &argv, const Translation &translation,
                        PendingOutput &output)
{
    m_ffmpegLog.nameOutput(output.path(), m_command.dest);
    startFfmpeg(argv);
    if (!m_ffmpeg.started) {
        waitForProbes({&m_sourceProbe}); // its ticks come before the reason
        m_out.last(m_progress.line(), "cnvrtWin32: " + m_ffmpeg.error);
        return 127;
    }
    m_lastAdvance = EventLoop::Clock::now();
    waitFor({&m_ffmpeg});
    waitForProbes({&m_sourceProbe});
    m_logLines.flush([this](std::string_view line) { m_out.message("ffmpeg: " + m_ffmpegLog.feed(line)); });
    if (posix::firstNotedSignal())
        return stopped();
    if (const std::optional<std::string> sparse = sparseSource())
        return fail(*sparse);
    if (m_stalled)
        return fail("ffmpeg made no progress for " + secondsText(m_options.stallLimit) + " and was stopped");
    if (m_ranAway)
        return fail("the source's time stamps jump far beyond its frames: ffmpeg had made "
                    + std::to_string(m_runaway.copies()) + " copies of " + std::to_string(m_runaway.framesRead())
                    + " frames read and was stopped before it filled hours the source does not have");
    if (!succeeded(m_ffmpeg.status)) {
        m_out.last(m_progress.line(), ffmpegFailure());
        return exitCodeOf(m_ffmpeg.status) == 0 ? 1 : exitCodeOf(m_ffmpeg.status);
    }
    if (const std::optional<std::string> &error = m_ffmpegLog.writeError())
        return fail("ffmpeg could not write the whole result: " + *error);
    const std::optional<MediaProbe> source = probedSource();
    if (source && source->duration)
        m_progress.setDuration(*source->duration);

    const Access checked {output.path(), {}};
    startCollecting(m_check,
                    withRulesBeforeFile(
                        probeArguments(m_tools.ffprobe, mediaPathArgument(output.path()), ProbeOf::Result),
                        ResultFormats),
                    &checked);
    waitForProbes({&m_check});
    if (posix::firstNotedSignal())
        return stopped();
    MediaProbe result = MediaProbe::parse(m_check.output, m_check.started && succeeded(m_check.status));
    const std::optional<double> converted =
        m_progress.ended() ? std::optional<double>(m_progress.position()) : std::nullopt;
    std::optional<std::string> problem =
        resultProblem(output.path(), m_command.dest, result, source, converted, translation);
    if (problem && result.opened && result.videoStreams > 0) {
        // Perhaps only the duration was reckoned short: the video's frames, counted, tell.
        startCollecting(m_frameCount,
                        withRulesBeforeFile(probeArguments(m_tools.ffprobe, mediaPathArgument(output.path()),
                                                           ProbeOf::ResultFrames),
                                            ResultFormats),
                        &checked);
        waitForProbes({&m_frameCount});
        if (posix::firstNotedSignal())
            return stopped();
        const MediaProbe counted =
            MediaProbe::parse(m_frameCount.output, m_frameCount.started && succeeded(m_frameCount.status));
        result.videoPackets = counted.videoPackets;
        result.frameRate = counted.frameRate;
        problem = resultProblem(output.path(), m_command.dest, result, source, converted, translation);
    }
    if (problem)
        return fail(*problem);
    if (const posix::Result<void> committed = output.commit(m_command.overwrite); !committed)
        return fail(committed.failure().text);
    m_out.last(m_progress.line(), "cnvrtWin32: finished " + m_command.dest);
    return 0;
}
