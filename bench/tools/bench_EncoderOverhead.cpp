// What the encoder front end costs: one preset on a clip (30 s unless told), converted through the
// converter AVC (which runs cnvrtWin32.dll, which runs ffmpeg) against the same ffmpeg command run
// directly, in the same run, alternating. Prints both times and their ratio; the target is at most
// 5 % slower. The front end run by itself (without the converter's polls) is timed as well, to
// tell the two apart.
//
// usage: bench_EncoderOverhead [preset name] [rounds] [clip seconds]
// The application folder is $QUENDAL_APP_DIR, else ../bin beside this program.

#include "conversion/ConversionPresets.h"
#include "converter/AVC.h"
#include "platform/ApplicationFolder.h"
#include "platform/WindowsCommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

QStringList shellWords(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('\''))
                quoted = false;
            else
                word += c;
        } else if (c == QLatin1Char('\'')) {
            quoted = inWord = true;
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == QLatin1Char(' ')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

// One conversion through the converter, as the conversion window starts it; seconds, or -1.
double throughConverter(const ConversionPreset &preset, const QString &source, const QString &dest,
                        QString *commandLine = nullptr)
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
    applyConversionPreset(preset, avc);
    avc.SourceFile(source);
    avc.DestFile(dest);
    QFile::remove(dest);
    QElapsedTimer clock;
    clock.start();
    avc.ConvertMedia(true);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    return failed || QFileInfo(dest).size() == 0 ? -1 : seconds;
}

// A command run directly, its output (and ffmpeg's progress pipe) on /dev/null; seconds, or -1.
double directly(const QStringList &argv, const QString &dest)
{
    QFile::remove(dest);
    std::vector<QByteArray> bytes;
    for (const QString &arg : argv)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char *> cArgv;
    for (QByteArray &arg : bytes)
        cArgv.push_back(arg.data());
    cArgv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 3, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = -1;
    const int error = posix_spawn(&pid, cArgv[0], &actions, nullptr, cArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = clock.nsecsElapsed() / 1e9;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString presetName =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("AVI (MPEG4-XviD-Compatible)");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int clipSeconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;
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

    QTemporaryDir dir;
    const QString source = dir.path() + QStringLiteral("/clip.flv");
    const QString dest =
        QString(source).replace(QStringLiteral(".flv"), QString::fromLatin1(preset->extension));
    std::printf("making a %d s clip (320x240, 25 fps, with sound)...\n", clipSeconds);
    if (QProcess::execute(
            QStringLiteral("ffmpeg"),
            {"-hide_banner",
             "-loglevel",
             "error",
             "-nostdin",
             "-y",
             "-f",
             "lavfi",
             "-i",
             QStringLiteral("testsrc2=size=320x240:rate=25:duration=%1").arg(clipSeconds),
             "-f",
             "lavfi",
             "-i",
             QStringLiteral("sine=frequency=440:sample_rate=22050:duration=%1").arg(clipSeconds),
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
             source})
        != 0) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }

    // A first conversion through the converter warms the caches and gives its command line, from
    // which the front end prints the ffmpeg command it runs.
    QString commandLine;
    if (throughConverter(*preset, source, dest, &commandLine) < 0) {
        std::fprintf(stderr, "the conversion through the converter failed\n");
        return 1;
    }
    QStringList frontEnd = platform::splitCommandLine(commandLine);
    QProcess print;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUENDAL_ENCODER_PRINT_COMMAND"), QStringLiteral("only"));
    print.setProcessEnvironment(env);
    print.start(frontEnd.takeFirst(), frontEnd);
    print.waitForFinished(60000);
    QStringList ffmpeg;
    const QString marker = QStringLiteral("cnvrtWin32: ffmpeg command: ");
    for (const QString &line : QString::fromUtf8(print.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(marker))
            ffmpeg = shellWords(line.mid(marker.size()));
    }
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "the front end printed no ffmpeg command\n");
        return 1;
    }
    std::printf("preset: %s\nconverter: %s\nffmpeg: %s\n", qPrintable(presetName), qPrintable(commandLine),
                qPrintable(ffmpeg.join(QLatin1Char(' '))));

    const QStringList encoder = platform::splitCommandLine(commandLine);
    std::vector<double> viaConverter, direct, frontEndAlone;
    for (int round = 0; round < rounds; ++round) {
        const double d = directly(ffmpeg, dest);
        const double c = throughConverter(*preset, source, dest);
        const double f = directly(encoder, dest);
        if (d < 0 || c < 0 || f < 0) {
            // Another program's cancel by image name ends every cnvrtWin32.dll on the machine.
            std::fprintf(stderr, "round %d failed:%s%s%s\n", round + 1, d < 0 ? " ffmpeg directly" : "",
                         c < 0 ? " through the converter" : "", f < 0 ? " the front end alone" : "");
            return 1;
        }
        direct.push_back(d);
        viaConverter.push_back(c);
        frontEndAlone.push_back(f);
        std::printf(
            "round %d: ffmpeg directly %.3f s, through the converter %.3f s (front end alone %.3f s)\n",
            round + 1, d, c, f);
    }
    const double d = median(direct), c = median(viaConverter), f = median(frontEndAlone);
    std::printf(
        "median of %d: ffmpeg directly %.3f s, through the converter %.3f s, ratio %.3f (%+.1f %%, %+.3f s; "
        "target <= +5 %%); front end alone %.3f s (%+.3f s)\n",
        rounds, d, c, c / d, (c / d - 1) * 100, c - d, f, f - d);
    return 0;
}
