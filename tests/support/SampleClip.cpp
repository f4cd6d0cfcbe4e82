/*
 * Makes and inspects test media by running ffmpeg and ffprobe: makeSampleClip builds a small FLV
 * from lavfi test sources, and probeFormat reads back the container's name.
 */
#include "support/SampleClip.h"

#include <QProcess>

bool makeSampleClip(const QString &path, int seconds)
{
    const QString duration = QString::number(seconds);
    QProcess ffmpeg;
    // The video is a 160x120 test pattern at 10 frames a second and the sound a 440 Hz sine, each
    // seconds long; -shortest ends at the shorter stream, -y overwrites path, and -nostdin keeps
    // ffmpeg off the test's input.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"),
                  QStringLiteral("-v"),
                  QStringLiteral("error"),
                  QStringLiteral("-y"),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=160x120:rate=10:duration=") + duration,
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:sample_rate=22050:duration=") + duration,
                  QStringLiteral("-c:v"),
                  QStringLiteral("flv1"),
                  QStringLiteral("-c:a"),
                  QStringLiteral("libmp3lame"),
                  QStringLiteral("-shortest"),
                  QStringLiteral("-f"),
                  QStringLiteral("flv"),
                  path});
    // Not finishing within a minute, a crash and a nonzero exit code all count as failure.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

QString probeFormat(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("format=format_name"), QStringLiteral("-of"),
                   QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    // The default writer without keys or wrappers prints the bare format name, "flv" for an FLV;
    // trimmed drops the trailing newline.
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return QString();
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}
