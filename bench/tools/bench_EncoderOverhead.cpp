// What the encoder front end costs: one preset converted through the converter AVC (which runs
// cnvrtWin32.dll, which runs ffmpeg) against the same ffmpeg command run directly, in the same
// run, alternating (the order reversed every other round), on two clips: a short one (30 s) and
// one like a typical downloaded video (5 minutes at 320x240). For each: the median times both
// ways, the median of the rounds' own ratios (the target is at most 5 % slower), and the fixed
// overhead in seconds as the median of each round's own difference; paired figures are disturbed
// less by the machine's changing load. The front end run by itself (without the converter's polls)
// is timed as well, once with its kept encoder listing and once without, to tell the parts apart,
// and once more with its ffmpeg and ffprobe not shut in (QUENDAL_ENCODER_CONFINEMENT=limits): the
// confinement's cost is the front end's time as it runs (shut in as the machine allows) against that
// (target: at most 1.1 times).
//
// usage: bench_EncoderOverhead [preset name] [rounds] [clip...]
//   a clip is SECONDS or SECONDS@WIDTHxHEIGHT (default: 30 300, both 320x240)
// The application folder is $QUENDAL_APP_DIR, else ../bin beside this program. The front end keeps
// its encoder listing in a temporary folder of this run.

#include "conversion/ConversionPresets.h"
#include "converter/AVC.h"
#include "platform/ApplicationFolder.h"
#include "platform/WindowsCommandLine.h"
#include "support/PrintedCommand.h"
#include "TimedRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <vector>

namespace {

// One conversion through the converter, as the conversion window starts it; seconds, or -1.
// longestGap: the longest time between two of its polls (300 ms plus the longest wait in a read).
double throughConverter(const ConversionPreset &preset, const QString &source, const QString &dest,
                        QString *commandLine = nullptr, double *longestGap = nullptr)
{
    QTimer timer;
    AVC avc(&timer);
    QEventLoop loop;
    bool failed = false;
    QObject::connect(&avc, &AVC::Complete, &loop, &QEventLoop::quit);
    QObject::connect(&avc, &AVC::ErrorEvent, [&](const QString &message) {
        std::fprintf(stderr, "converter: %s\n", qPrintable(message));
        failed = true;
    });
    if (commandLine)
        QObject::connect(&avc, &AVC::commandLineBuilt,
                         [commandLine](const QString &line) { *commandLine = line; });
    QElapsedTimer clock;
    qint64 lastPoll = 0, gap = 0;
    QObject::connect(&avc, &AVC::Converting, [&] {
        const qint64 now = clock.nsecsElapsed();
        gap = std::max(gap, now - lastPoll);
        lastPoll = now;
    });
    applyConversionPreset(preset, avc);
    avc.SourceFile(source);
    avc.DestFile(dest);
    QFile::remove(dest);
    clock.start();
    avc.ConvertMedia(true);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (longestGap)
        *longestGap = gap / 1e9;
    return failed || QFileInfo(dest).size() == 0 ? -1 : seconds;
}

// A command run directly, its output (and ffmpeg's progress pipe) on /dev/null; seconds, or -1.
double directly(const QStringList &argv, const QString &dest)
{
    QFile::remove(dest);
    const Timing timing = timedRun(argv);
    return timing.ok ? timing.wall : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// One clip and what was measured on it.
struct Clip
{
    int seconds = 30;
    QString size = QStringLiteral("320x240");
    QString source;
    QString dest;
    QStringList encoder; // the front end's command line, as the converter builds it
    QStringList ffmpeg; // the ffmpeg command the front end runs for it
    std::vector<double> direct, viaConverter, alone, aloneUnlisted, aloneUnconfined, pollGap;

    QString name() const { return QStringLiteral("%1 s at %2").arg(seconds).arg(size); }
};

bool parseClip(const QString &text, Clip &clip)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+)(?:@(\\d+x\\d+))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch() || match.captured(1).toInt() < 1)
        return false;
    clip.seconds = match.captured(1).toInt();
    if (match.hasCaptured(2))
        clip.size = match.captured(2);
    return true;
}

bool makeClip(const Clip &clip)
{
    const QString duration = QString::number(clip.seconds);
    return QProcess::execute(
               QStringLiteral("ffmpeg"),
               {"-hide_banner",
                "-loglevel",
                "error",
                "-nostdin",
                "-y",
                "-f",
                "lavfi",
                "-i",
                QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(clip.size, duration),
                "-f",
                "lavfi",
                "-i",
                QStringLiteral("sine=frequency=440:sample_rate=22050:duration=%1").arg(duration),
                "-pix_fmt",
                "yuv420p",
                "-c:v",
                "flv",
                "-q:v",
                "4",
                "-c:a",
                "libmp3lame",
                "-f",
                "flv",
                clip.source})
        == 0;
}

// One round on a clip: each way once, in turn, the order reversed every other round so that a
// drift of the machine's load falls on both sides alike. A failed round is tried again a few
// times: another program's cancel by image name ends every cnvrtWin32.dll on the machine.
bool measureRound(const ConversionPreset &preset, Clip &clip, const QString &listingCache, int round)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        double d = 0, c = 0, f = 0, u = 0, l = 0, gap = 0;
        const std::function<void()> steps[] = {
            [&] { d = directly(clip.ffmpeg, clip.dest); },
            [&] { c = throughConverter(preset, clip.source, clip.dest, nullptr, &gap); },
            [&] { f = directly(clip.encoder, clip.dest); },
            [&] {
                QFile::remove(listingCache); // this run asks ffmpeg for its encoders, and keeps them
                u = directly(clip.encoder, clip.dest);
            },
            [&] {
                qputenv("QUENDAL_ENCODER_CONFINEMENT", "limits");
                l = directly(clip.encoder, clip.dest);
                qunsetenv("QUENDAL_ENCODER_CONFINEMENT");
            },
        };
        if (round % 2) {
            for (const auto &step : steps)
                step();
        } else {
            for (auto step = std::rbegin(steps); step != std::rend(steps); ++step)
                (*step)();
        }
        if (d >= 0 && c >= 0 && f >= 0 && u >= 0 && l >= 0) {
            clip.direct.push_back(d);
            clip.viaConverter.push_back(c);
            clip.alone.push_back(f);
            clip.aloneUnlisted.push_back(u);
            clip.aloneUnconfined.push_back(l);
            clip.pollGap.push_back(gap);
            std::printf(
                "  round %d: ffmpeg directly %.3f s, through the converter %.3f s (front end alone %.3f s, "
                "without its kept listing %.3f s, not shut in %.3f s; longest time between polls %.3f s)\n",
                round, d, c, f, u, l, gap);
            std::fflush(stdout);
            return true;
        }
        std::fprintf(stderr, "  round %d, attempt %d failed:%s%s%s%s%s\n", round, attempt,
                     d < 0 ? " ffmpeg directly" : "", c < 0 ? " through the converter" : "",
                     f < 0 ? " the front end alone" : "", u < 0 ? " the front end without its listing" : "",
                     l < 0 ? " the front end not shut in" : "");
    }
    return false;
}

// The rounds' own differences a - b.
std::vector<double> differences(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> result;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        result.push_back(a[i] - b[i]);
    return result;
}

// The rounds' own ratios a / b.
std::vector<double> ratios(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> result;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        result.push_back(b[i] > 0 ? a[i] / b[i] : 0.0);
    return result;
}

void report(const Clip &clip, int rounds)
{
    const double d = median(clip.direct), c = median(clip.viaConverter);
    // Both ways run back to back in each round, so the load of the moment weighs on both alike: the
    // target is judged on the median of the rounds' own ratios, which that load disturbs least.
    const double paired = median(ratios(clip.viaConverter, clip.direct));
    std::printf(
        "%s, median of %d: ffmpeg directly %.3f s, through the converter %.3f s (ratio of the medians "
        "%.3f); median of the rounds' own ratios %.3f (%+.1f %%, target <= +5 %%: %s)\n",
        qPrintable(clip.name()), rounds, d, c, c / d, paired, (paired - 1) * 100,
        paired <= 1.05 ? "met" : "missed");
    // The overhead from each round's own differences: the load of the moment is common to both.
    const double overhead = median(differences(clip.viaConverter, clip.direct));
    std::printf(
        "  fixed overhead (median of the rounds' differences) %+.3f s, %+.1f %% of ffmpeg's time: the front "
        "end %+.3f s (%+.3f s without its kept listing), the converter's poll %+.3f s\n",
        overhead, overhead / d * 100, median(differences(clip.alone, clip.direct)),
        median(differences(clip.aloneUnlisted, clip.direct)),
        median(differences(clip.viaConverter, clip.alone)));
    std::printf(
        "  confinement: the front end shut in %.3f s, not shut in %.3f s (median of the rounds' own ratios %.3f, "
        "%+.3f s a conversion; target <= 1.1: %s)\n",
        median(clip.alone), median(clip.aloneUnconfined), median(ratios(clip.alone, clip.aloneUnconfined)),
        median(differences(clip.alone, clip.aloneUnconfined)),
        median(ratios(clip.alone, clip.aloneUnconfined)) <= 1.1 ? "met" : "missed");
    std::printf(
        "  longest time between two polls of the converter: %.3f s (longest of all rounds %.3f s; beyond "
        "0.3 s its read waited, and the window with it)\n",
        median(clip.pollGap), *std::max_element(clip.pollGap.begin(), clip.pollGap.end()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString presetName =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("AVI (MPEG4-XviD-Compatible)");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<Clip> clips;
    for (int i = 3; i < argc; ++i) {
        Clip clip;
        if (!parseClip(QString::fromLocal8Bit(argv[i]), clip)) {
            std::fprintf(stderr, "a clip is SECONDS or SECONDS@WIDTHxHEIGHT, not \"%s\"\n", argv[i]);
            return 2;
        }
        clips.push_back(clip);
    }
    if (clips.empty()) {
        clips.resize(2);
        clips[1].seconds = 300;
    }
    const ConversionPreset *preset = findConversionPreset(presetName);
    if (!preset) {
        std::fprintf(stderr, "no preset named \"%s\"\n", qPrintable(presetName));
        return 2;
    }
    QString appDir = qEnvironmentVariable("QUENDAL_APP_DIR");
    if (appDir.isEmpty())
        appDir = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath();
    if (!QFileInfo(appDir + QStringLiteral("/cnvrtWin32.dll")).isExecutable()) {
        std::fprintf(stderr, "no cnvrtWin32.dll in %s\n", qPrintable(appDir));
        return 2;
    }
    platform::setApplicationFolder(appDir);

    // The front end (run by the converter or directly) keeps its listing here, so that each run
    // starts from a known state whatever the user's own cache holds.
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/cache")));
    const QString listingCache = dir.path() + QStringLiteral("/cache/quendal/ffmpeg-encoders");
    std::printf("preset: %s\nencoder: %s\n", qPrintable(presetName), qPrintable(appDir + "/cnvrtWin32.dll"));

    for (std::size_t i = 0; i < clips.size(); ++i) {
        Clip &clip = clips[i];
        clip.source = dir.path() + QStringLiteral("/clip%1.flv").arg(i + 1);
        clip.dest =
            QString(clip.source).replace(QStringLiteral(".flv"), QString::fromLatin1(preset->extension));
        std::printf("making a clip of %s (25 fps, with sound)...\n", qPrintable(clip.name()));
        std::fflush(stdout);
        if (!makeClip(clip)) {
            std::fprintf(stderr, "could not make the clip\n");
            return 1;
        }
        // A first conversion through the converter warms the caches (the front end's listing
        // among them) and gives its command line, for which the front end prints its ffmpeg command.
        QString commandLine;
        if (throughConverter(*preset, clip.source, clip.dest, &commandLine) < 0) {
            std::fprintf(stderr, "the conversion through the converter failed\n");
            return 1;
        }
        clip.encoder = platform::splitCommandLine(commandLine);
        clip.ffmpeg = printedFfmpegCommand(clip.encoder);
        if (clip.ffmpeg.isEmpty()) {
            std::fprintf(stderr, "the front end printed no ffmpeg command\n");
            return 1;
        }
        std::printf("converter: %s\nffmpeg: %s\n", qPrintable(commandLine),
                    qPrintable(clip.ffmpeg.join(' ')));
        for (int round = 1; round <= rounds; ++round) {
            if (!measureRound(*preset, clip, listingCache, round))
                return 1;
        }
        report(clip, rounds);
        std::fflush(stdout);
    }
    if (clips.size() > 1) {
        std::printf("\nsummary (%s, median of %d):\n", qPrintable(presetName), rounds);
        for (const Clip &clip : clips)
            report(clip, rounds);
    }
    return 0;
}
