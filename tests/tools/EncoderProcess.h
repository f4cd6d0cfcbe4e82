#pragma once

// Running the build's encoder front end as a program, and stand-ins for ffmpeg: the helpers of the
// encoder's process tests.

#include "converter/ProcessTable.h"
#include "support/PrintedCommand.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/types.h>

// The build's cnvrtWin32.dll, run here from a copy under a name of its own: a converter's cancel
// by image name in another test running at the same time must not end these runs.
inline QString encoderPath()
{
    static QTemporaryDir dir;
    static const QString copy = [] {
        const QString path = dir.path() + QStringLiteral("/encoder-under-test");
        QFile::copy(qEnvironmentVariable("QUENDAL_APP_DIR") + QStringLiteral("/cnvrtWin32.dll"), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }();
    return copy;
}

struct EncoderRun
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
    qint64 elapsedMs = 0;

    QStringList ffmpegArgs() const { return printedFfmpegCommandIn(out).mid(1); }
};

// The encoder's listing cache of these tests, away from the user's own.
inline QString testCacheHome()
{
    static QTemporaryDir dir;
    return dir.path();
}

inline QProcessEnvironment encoderEnvironment(const QMap<QString, QString> &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUENDAL_ENCODER_PRINT_COMMAND"));
    env.remove(QStringLiteral("QUENDAL_ENCODER_STALL_SECONDS"));
    env.remove(QStringLiteral("QUENDAL_FFMPEG"));
    env.remove(QStringLiteral("QUENDAL_ENCODER_CONFINEMENT"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), testCacheHome());
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

inline EncoderRun runEncoder(const QStringList &args, const QMap<QString, QString> &extra = {},
                             int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(encoderEnvironment(extra));
    QElapsedTimer clock;
    clock.start();
    process.start(encoderPath(), args);
    EncoderRun run;
    if (!process.waitForStarted(10000))
        return run;
    process.waitForFinished(timeoutMs);
    run.elapsedMs = clock.elapsed();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The front end's arguments for a run that prints its ffmpeg command and converts nothing.
inline QStringList printingOnly(QStringList args)
{
    args.prepend(QStringLiteral("--print-command-only"));
    return args;
}

// index of needle as a contiguous run inside haystack, or -1
inline qsizetype indexOfRun(const QStringList &haystack, const QStringList &needle)
{
    for (qsizetype i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (haystack.mid(i, needle.size()) == needle)
            return i;
    }
    return -1;
}

inline bool processGone(pid_t pid)
{
    const std::optional<proc::Status> status = proc::status(pid);
    return !status || status->state == 'Z'; // a zombie has ended already
}

// Processes below parent (its children, theirs ...: ffmpeg may run inside bubblewrap) named name
// whose command line holds the given argument.
inline QList<pid_t> descendantsOf(pid_t parent, const QString &name, const QString &argument)
{
    QList<pid_t> found;
    for (qint64 pid : proc::childrenOf(parent)) {
        found << descendantsOf(static_cast<pid_t>(pid), name, argument);
        const std::optional<proc::Status> status = proc::status(pid);
        if (!status || status->name != name.toUtf8())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(argument.toUtf8()))
            found << static_cast<pid_t>(pid);
    }
    return found;
}

// The encoder listing of an ffmpeg with a chosen set of encoders.
inline const char *const FullListing = R"(Encoders:
 V..... = Video
 A..... = Audio
 ------
 V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)
 V.S... mpeg4                MPEG-4 part 2
 V..... libxvid              libxvidcore MPEG-4 part 2 (codec mpeg4)
 V..... h263                 H.263 / H.263-1996
 V.S... mpeg1video           MPEG-1 video
 V..... wmv2                 Windows Media Video 8
 V..... rv20                 RealVideo 2.0
 A..... aac                  AAC (Advanced Audio Coding)
 A....D libmp3lame           libmp3lame MP3 (MPEG audio layer 3) (codec mp3)
 A..... mp2                  MP2 (MPEG audio layer 2)
 A....D ac3                  ATSC A/52A (AC-3)
 A....D pcm_s16le            PCM signed 16-bit little-endian
 A..... wmav2                Windows Media Audio 2
 A..... libopencore_amrnb    OpenCORE AMR-NB (Adaptive Multi-Rate Narrow-Band) (codec amr_nb)
)";

// A stand-in for ffmpeg: answers the encoder listing from a file beside it (and counts how often
// it was asked) and otherwise runs the given shell body with ffmpeg's arguments.
class FakeFfmpeg
{
public:
    FakeFfmpeg(const QString &listing, const QString &body)
        : m_body(body)
    {
        setListing(listing);
        writeScript(program(), QString());
    }

    QString program() const { return path(QStringLiteral("ffmpeg")); }
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // A stand-in reads and writes files of the test's beside the ones it is given, so it runs with
    // the limits alone, not shut in.
    QMap<QString, QString> env() const
    {
        return {{QStringLiteral("QUENDAL_FFMPEG"), program()},
                {QStringLiteral("QUENDAL_ENCODER_CONFINEMENT"), QStringLiteral("limits")}};
    }

    // What "-encoders" answers from now on; the program itself is left as it is.
    void setListing(const QString &listing)
    {
        QFile list(path(QStringLiteral("encoders.txt")));
        EXPECT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(listing.toUtf8());
    }

    // How many times the encoder listing was asked for.
    int listings() const
    {
        QFile count(path(QStringLiteral("listings")));
        return count.open(QIODevice::ReadOnly) ? int(count.readAll().count('\n')) : 0;
    }

    // Writes the program at target, with a trailing comment (which changes its size).
    void writeScript(const QString &target, const QString &comment) const
    {
        QFile script(target);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(
            QStringLiteral("#!/bin/sh\n"
                           "here=$(dirname \"$0\")\n"
                           "if [ \"$2\" = -encoders ]; then\n"
                           "  echo listed >> \"$here/listings\"; cat \"$here/encoders.txt\"; exit 0\n"
                           "fi\n"
                           "for a in \"$@\"; do last=$a; done\n"
                           "%1\n"
                           "# %2\n")
                .arg(m_body, comment)
                .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QTemporaryDir m_dir;
    QString m_body;
};

// A clip as the downloads are: FLV video (25 frames a second, test pattern) with MP3 sound (a mono
// 440 Hz tone at 22050 Hz). Its path, or empty when ffmpeg could not make it.
inline QString makeClip(const QString &folder, const QString &name, const QString &seconds, bool withAudio,
                        const QString &size = QStringLiteral("160x120"))
{
    const QString path = folder + QLatin1Char('/') + name;
    QStringList args {QStringLiteral("-hide_banner"),
                      QStringLiteral("-loglevel"),
                      QStringLiteral("error"),
                      QStringLiteral("-nostdin"),
                      QStringLiteral("-y"),
                      QStringLiteral("-f"),
                      QStringLiteral("lavfi"),
                      QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=%1:rate=25:duration=%2").arg(size, seconds)};
    if (withAudio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=22050:duration=") + seconds
             << QStringLiteral("-c:a") << QStringLiteral("libmp3lame");
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-c:v")
         << QStringLiteral("flv") << QStringLiteral("-f") << QStringLiteral("flv") << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}
