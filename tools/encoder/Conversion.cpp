#include "Conversion.h"

#include "ChildProcess.h"
#include "EncoderCatalog.h"
#include "EventLoop.h"
#include "MediaProbe.h"
#include "Signals.h"
#include "Translator.h"

#include <cstdlib>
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

Conversion::CapturedRun Conversion::runCaptured(const std::vector<std::string> &argv)
{
    CapturedRun run;
    int readEnd, writeEnd;
    if (!makeReadPipe(readEnd, writeEnd)) {
        run.error = "cannot make a pipe";
        return run;
    }
    pid_t pid = spawnChild(argv, {{1, writeEnd}, {2, -1}}, run.error);
    close(writeEnd);
    if (pid < 0) {
        close(readEnd);
        return run;
    }
    run.started = true;
    EventLoop loop;
    loop.watch(readEnd, [&run](std::string_view data) {
        if (run.output.size() < (1u << 20))
            run.output.append(data);
    });
    loop.addChild(pid, [&run](int status) { run.status = status; });
    loop.setTick(ProgressInterval, [this] { tick(); });
    loop.run();
    return run;
}

int Conversion::stopped()
{
    int sig = terminationSignal();
    m_out.finish();
    m_out.essential("cnvrtWin32: stopped by signal " + std::to_string(sig));
    return 128 + sig;
}

int Conversion::runFfmpeg(const std::vector<std::string> &argv, const std::string &sourceArgument)
{
    int logRead, logWrite, progressRead, progressWrite;
    if (!makeReadPipe(logRead, logWrite) || !makeReadPipe(progressRead, progressWrite)) {
        m_out.essential("cnvrtWin32: cannot make a pipe for ffmpeg");
        return 1;
    }
    std::string error;
    pid_t ffmpeg = spawnChild(argv, {{1, logWrite}, {2, logWrite}, {3, progressWrite}}, error);
    close(logWrite);
    close(progressWrite);
    if (ffmpeg < 0) {
        close(logRead);
        close(progressRead);
        m_out.essential("cnvrtWin32: " + error);
        return 127;
    }

    EventLoop loop;
    int ffmpegStatus = 0;
    loop.addChild(ffmpeg, [&ffmpegStatus](int status) { ffmpegStatus = status; });

    // The source is probed beside the conversion: its duration for the progress line, its
    // streams for the check of the result.
    int probeRead, probeWrite;
    if (makeReadPipe(probeRead, probeWrite)) {
        pid_t probe =
            spawnChild(probeArguments(m_tools.ffprobe, sourceArgument), {{1, probeWrite}, {2, -1}}, error);
        close(probeWrite);
        if (probe < 0) {
            close(probeRead);
        } else {
            loop.watch(probeRead, [this](std::string_view data) {
                if (m_sourceProbeOutput.size() < 65536)
                    m_sourceProbeOutput.append(data);
            });
            loop.addChild(probe, [this](int status) {
                m_sourceProbeStatus = status;
                MediaProbe source = MediaProbe::parse(m_sourceProbeOutput, succeeded(status));
                if (source.duration)
                    m_progress.setDuration(*source.duration);
            });
        }
    }

    LineSplitter logLines, progressLines;
    auto passOnLog = [this](std::string_view line) { m_out.message("ffmpeg: " + std::string(line)); };
    loop.watch(logRead, [&](std::string_view data) { logLines.feed(data, passOnLog); });
    loop.watch(progressRead, [&](std::string_view data) {
        progressLines.feed(data, [this](std::string_view line) {
            const bool wasEnded = m_progress.ended();
            m_progress.feedProgressLine(line);
            if (m_progress.ended() && !wasEnded)
                tick(); // where ffmpeg ended, at once
        });
    });
    loop.setTick(ProgressInterval, [this] { tick(); });
    loop.run();
    logLines.flush(passOnLog);
    return ffmpegStatus;
}

int Conversion::run()
{
    const PrintMode printMode = printModeFromEnvironment();
    tick();

    CapturedRun listing = runCaptured({m_tools.ffmpeg, "-hide_banner", "-encoders"});
    if (terminationSignal())
        return stopped();
    if (!listing.started) {
        m_out.essential("cnvrtWin32: " + listing.error);
        return 127;
    }
    EncoderCatalog catalog = EncoderCatalog::parse(listing.output);
    if (!succeeded(listing.status) || catalog.empty()) {
        m_out.essential("cnvrtWin32: " + m_tools.ffmpeg + " did not list its encoders ("
                        + describeStatus(listing.status) + ")");
        return succeeded(listing.status) ? 1 : exitCodeOf(listing.status);
    }

    Translation translation = translateCommand(m_command, catalog);
    for (const std::string &note : translation.notes)
        m_out.message(note);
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

    int status = runFfmpeg(argv, mediaPathArgument(m_command.source));
    if (terminationSignal())
        return stopped();
    if (!succeeded(status)) {
        m_out.finish();
        m_out.essential("cnvrtWin32: ffmpeg failed (" + describeStatus(status) + ")");
        return exitCodeOf(status) == 0 ? 1 : exitCodeOf(status);
    }

    CapturedRun check = runCaptured(probeArguments(m_tools.ffprobe, translation.outputPath));
    if (terminationSignal())
        return stopped();
    MediaProbe result = MediaProbe::parse(check.output, check.started && succeeded(check.status));
    std::optional<MediaProbe> source;
    if (m_sourceProbeStatus != -1)
        source = MediaProbe::parse(m_sourceProbeOutput, succeeded(m_sourceProbeStatus));
    m_out.finish();
    if (auto problem = resultProblem(m_command.dest, result, source, translation)) {
        m_out.essential("cnvrtWin32: " + *problem);
        return 1;
    }
    tick();
    m_out.essential("cnvrtWin32: finished " + m_command.dest);
    return 0;
}
