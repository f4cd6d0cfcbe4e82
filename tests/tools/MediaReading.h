#pragma once

// Reading back what a conversion made, with ffmpeg's and ffprobe's own tools: where the picture
// flashes white and the sound beeps, where the keyframes are, how many pictures are combed, how
// near the picture is to a reference, the container's tags and the video's FourCC. Used by the
// encoder's tests and its quality benchmark.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>

namespace media {

// A tool's standard output (or standard error) once it has ended; empty when it could not run.
inline QByteArray toolOutput(const QString &tool, const QStringList &args, bool standardError = false,
                             int timeoutMs = 120000)
{
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return standardError ? process.readAllStandardError() : process.readAllStandardOutput();
}

inline QStringList quietFfmpeg()
{
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-y")};
}

// Makes a clip with ffmpeg from lavfi sources: the arguments after "-y" (inputs, options) and the
// path last. True when ffmpeg made it.
inline bool makeWithFfmpeg(const QStringList &args)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), quietFfmpeg() + args);
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

// Times in seconds where the picture turns white and where the sound starts after silence, on the
// file's own time line (as a player would show them).
struct FlashesAndBeeps
{
    QList<double> flashes;
    QList<double> beeps;
};

inline FlashesAndBeeps readFlashesAndBeeps(const QString &path)
{
    // The picture's mean brightness and the sound's silences, each with its time.
    const QString graph = QStringLiteral("[0:v]format=gray,scale=16:16,showinfo[v];"
                                         "[0:a]silencedetect=noise=-30dB:duration=0.1[a]");
    const QString log = QString::fromUtf8(toolOutput(
        QStringLiteral("ffmpeg"),
        {"-hide_banner", "-nostdin", "-i", path, "-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-f",
         "null", "-"},
        true));
    FlashesAndBeeps found;
    static const QRegularExpression frame(QStringLiteral("pts_time:\\s*(-?[0-9.]+)\\s.*\\smean:\\[(\\d+)"));
    static const QRegularExpression silenceEnd(QStringLiteral("silence_end: (-?[0-9.]+)"));
    bool white = false;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = frame.match(line); m.hasMatch()) {
            const bool nowWhite = m.captured(2).toInt() > 128;
            if (nowWhite && !white)
                found.flashes << m.captured(1).toDouble();
            white = nowWhite;
        } else if (const QRegularExpressionMatch s = silenceEnd.match(line); s.hasMatch()) {
            found.beeps << s.captured(1).toDouble();
        }
    }
    return found;
}

// For each flash, how long after the nearest beep it shows, in milliseconds (negative: before it);
// a flash without a beep within half a second counts as far off (1000 ms).
inline QList<double> lipSyncMs(const FlashesAndBeeps &reading)
{
    QList<double> offsets;
    for (double flash : reading.flashes) {
        double best = 1;
        for (double beep : reading.beeps) {
            if (std::fabs(flash - beep) < std::fabs(best))
                best = flash - beep;
        }
        offsets << (std::fabs(best) < 0.5 ? best * 1000 : 1000);
    }
    return offsets;
}

// The times of the video's keyframes, as the decoder shows them (an MPEG program stream gives most
// packets no time of their own).
inline QList<double> keyframeTimes(const QString &path)
{
    const QString csv = QString::fromUtf8(toolOutput(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "frame=key_frame,best_effort_timestamp_time", "-of", "csv=p=0", path}));
    QList<double> times;
    for (const QString &line : csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() >= 2 && fields[0] == QLatin1String("1"))
            times << fields[1].toDouble();
    }
    return times;
}

// The sizes of the video's packets (its coded frames), in bytes.
inline QList<qint64> videoPacketSizes(const QString &path)
{
    const QString csv = QString::fromUtf8(toolOutput(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0", path}));
    QList<qint64> sizes;
    for (const QString &line : csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        sizes << line.toLongLong();
    return sizes;
}

// ffmpeg's idet filter on every picture: how many look combed (interlaced) and how many whole.
struct CombCount
{
    int interlaced = 0;
    int progressive = 0;
};

inline CombCount combedPictures(const QString &path)
{
    const QString log = QString::fromUtf8(toolOutput(
        QStringLiteral("ffmpeg"), {"-hide_banner", "-nostdin", "-i", path, "-an", "-vf", "idet", "-f", "null", "-"},
        true));
    static const QRegularExpression multi(
        QStringLiteral("Multi frame detection: TFF:\\s*(\\d+) BFF:\\s*(\\d+) Progressive:\\s*(\\d+)"));
    // ffmpeg 7 may set the filter up twice and report for both: the last report counts.
    CombCount count;
    for (QRegularExpressionMatchIterator it = multi.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        count.interlaced = m.captured(1).toInt() + m.captured(2).toInt();
        count.progressive = m.captured(3).toInt();
    }
    return count;
}

// PSNR and SSIM of a video against a reference of the same size and frame rate, picture by picture
// in their order (an MPEG program stream leaves most pictures without a time of their own, and
// ffmpeg's guesses at them can give two pictures one time). rate: the frame rate of both, as ffmpeg
// writes it ("30000/1001").
struct Likeness
{
    double psnrY = 0;
    double psnr = 0; // all planes
    double ssim = 0; // all planes
    bool measured = false;
};

inline Likeness likeness(const QString &path, const QString &reference, const QString &rate)
{
    const QString grid = QStringLiteral("settb=expr=1/(%1),setpts=N").arg(rate);
    const QString graph = QStringLiteral("[0:v]%1,split[a0][a1];[1:v]%1,split[b0][b1];"
                                         "[a0][b0]psnr=shortest=1;[a1][b1]ssim=shortest=1")
                              .arg(grid);
    const QString log = QString::fromUtf8(
        toolOutput(QStringLiteral("ffmpeg"),
                   {"-hide_banner", "-nostdin", "-i", path, "-i", reference, "-lavfi", graph, "-f", "null", "-"},
                   true));
    static const QRegularExpression psnr(QStringLiteral("PSNR y:([0-9.inf]+) .* average:([0-9.inf]+)"));
    static const QRegularExpression ssim(QStringLiteral("SSIM .* All:([0-9.]+)"));
    const QRegularExpressionMatch p = psnr.match(log), s = ssim.match(log);
    auto number = [](const QString &text) { return text == QLatin1String("inf") ? 100.0 : text.toDouble(); };
    Likeness result;
    if (p.hasMatch() && s.hasMatch()) {
        result = {number(p.captured(1)), number(p.captured(2)), s.captured(1).toDouble(), true};
    }
    return result;
}

// The container's tags as ffprobe reads them.
inline QMap<QString, QString> formatTags(const QString &path)
{
    const QString lines = QString::fromUtf8(toolOutput(
        QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", path}));
    QMap<QString, QString> tags;
    for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("TAG:")))
            tags.insert(line.mid(4).section(QLatin1Char('='), 0, 0).toLower(), line.section(QLatin1Char('='), 1));
    }
    return tags;
}

// The FourCC of the first video stream, as ffprobe reads it.
inline QString videoFourCC(const QString &path)
{
    return QString::fromUtf8(toolOutput(QStringLiteral("ffprobe"),
                                        {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=codec_tag_string", "-of", "default=nw=1:nk=1", path}))
        .trimmed();
}

// The title in a 3GPP file's "titl" box (ffmpeg writes it, its reader does not read it back): the
// box's size and name, version and flags, a language code, then the text (UTF-8, ended by a NUL).
inline std::optional<QString> threeGppTitle(const QByteArray &file)
{
    const qsizetype at = file.indexOf("titl");
    if (at < 4)
        return std::nullopt;
    const quint32 size = quint32(quint8(file[at - 4])) << 24 | quint32(quint8(file[at - 3])) << 16
        | quint32(quint8(file[at - 2])) << 8 | quint32(quint8(file[at - 1]));
    const qsizetype textStart = at + 4 + 4 + 2;
    const qsizetype end = at - 4 + qsizetype(size);
    if (size < 14 || end > file.size())
        return std::nullopt;
    QByteArray text = file.mid(textStart, end - textStart);
    if (text.endsWith('\0'))
        text.chop(1);
    return QString::fromUtf8(text);
}

} // namespace media
