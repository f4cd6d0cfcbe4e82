#pragma once

// Reading back what a conversion made with players that are not built on ffmpeg's demuxers:
// GStreamer (gst-launch-1.0, its own demuxers: qtdemux, avidemux, asfdemux, rmdemux, tsdemux,
// mpegpsdemux, flvdemux) decodes a file to its end, and the pictures and sound it hands over, each
// with the time GStreamer gives it, show what a GStreamer player shows; VLC (cvlc with dummy
// outputs) plays a file and says what it made of it.

#include "tools/MediaReading.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace players {

// The elements are the ones GStreamer's players pick by their ranks: GStreamer's own demuxers and
// parsers for every container here; for the decoders, liba52 (a52dec) for AC-3 and gst-libav's
// avdec_* for the others (AAC, MP3, MPEG-1, MPEG-4 Part 2, H.263, H.264, the Windows Media and
// RealVideo codecs). faad, GStreamer's other AAC decoder, is ranked below avdec_aac and is not
// picked: it drops the first AAC frame's time (the encoder's priming) on top of the edit list that
// already skips it, and plays the sound 1024 samples early (128 ms at 8000 Hz).
inline bool gstreamerPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty();
}

// What GStreamer decoded: its pictures (grey) and sound, with the times it gave them, kept by
// GStreamer's own Matroska muxer and read back from that file.
struct GstReading
{
    bool ran = false; // gst-launch-1.0 ended by itself with status 0
    QString errors; // its ERROR and WARNING lines
    QStringList elements; // the factories of the elements it made to read the file (tsdemux, avdec_mpeg4 ...)

    int width = 0, height = 0; // the pictures'
    double pixelAspect = 1; // as GStreamer read it
    double statedRate = 0; // the frame rate it read (each picture's duration); 0: none
    QList<double> frameTimes; // each picture's time, in seconds
    QRect litArea; // the first picture's part brighter than black
    int sampleRate = 0;
    double soundEnd = 0; // where the last sound ends
    QList<double> flashes; // where the picture turns white
    QList<double> soundStarts; // where the sound starts after silence

    bool hasVideo() const { return !frameTimes.isEmpty(); }
    bool hasSound() const { return sampleRate > 0 && soundEnd > 0; }
    // Where the last picture ends, at the spacing of the pictures.
    double videoEnd() const
    {
        if (frameTimes.size() < 2)
            return frameTimes.isEmpty() ? 0 : frameTimes.back();
        return frameTimes.back() + (frameTimes.back() - frameTimes.front()) / double(frameTimes.size() - 1);
    }
    // The frame rate the pictures' times show: their median spacing (AVI leaves a repeated picture
    // out, so the mean would read low; Matroska keeps times in ms, 33 or 34 at 29.97).
    double timedRate() const
    {
        QList<double> steps;
        for (qsizetype i = 1; i < frameTimes.size(); ++i)
            steps << frameTimes[i] - frameTimes[i - 1];
        if (steps.isEmpty())
            return 0;
        std::sort(steps.begin(), steps.end());
        const double median = steps[steps.size() / 2];
        return median > 0 ? 1 / median : 0;
    }
};

namespace detail {

inline double fraction(const QString &text)
{
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[/:]")));
    if (parts.size() != 2 || parts[1].toDouble() == 0)
        return 0;
    return parts[0].toDouble() / parts[1].toDouble();
}

// The lit part of a grey picture: the rows and columns with a pixel well above black's level (16),
// by a margin that the ringing at the picture's edge does not reach.
inline QRect litArea(const uchar *picture, int width, int height)
{
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const uchar *row = picture + qsizetype(y) * width;
        for (int x = 0; x < width; ++x) {
            if (row[x] > 48) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace detail

// Decodes path to its end with GStreamer's uridecodebin, the pictures turned grey and the sound
// 16-bit, into a Matroska file in workDir that GStreamer's own muxer writes with the times GStreamer
// gave each picture and sound; ffprobe and ffmpeg then only read what GStreamer made. video/sound:
// which streams to take (a branch for a stream the file lacks would keep the pipeline from ending).
inline GstReading readWithGstreamer(const QString &path, bool video, bool sound, const QString &workDir,
                                    int timeoutMs = 120000)
{
    GstReading reading;
    const QString decoded = workDir + QStringLiteral("/decoded.mkv");
    QFile::remove(decoded);
    QStringList args {QStringLiteral("uridecodebin"),
                      QStringLiteral("uri=")
                          + QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(),
                      QStringLiteral("name=d")};
    if (video)
        args << "d."
             << "!"
             << "queue"
             << "!"
             << "videoconvert"
             << "!"
             << "video/x-raw,format=GRAY8"
             << "!"
             << "queue"
             << "!"
             << "m.video_0";
    if (sound)
        args << "d."
             << "!"
             << "queue"
             << "!"
             << "audioconvert"
             << "!"
             << "audio/x-raw,format=S16LE,layout=interleaved"
             << "!"
             << "queue"
             << "!"
             << "m.audio_0";
    args << "matroskamux"
         << "name=m"
         << "!"
         << "filesink" << (QStringLiteral("location=") + decoded);

    QProcess gst;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The elements made: the factory's log line for each.
    environment.insert(QStringLiteral("GST_DEBUG"), QStringLiteral("GST_ELEMENT_FACTORY:4"));
    environment.insert(QStringLiteral("GST_DEBUG_NO_COLOR"), QStringLiteral("1"));
    gst.setProcessEnvironment(environment);
    gst.start(QStringLiteral("gst-launch-1.0"), args);
    if (!gst.waitForFinished(timeoutMs)) {
        gst.kill();
        gst.waitForFinished(5000);
        reading.errors = QStringLiteral("gst-launch-1.0 did not end within %1 s").arg(timeoutMs / 1000);
        return reading;
    }
    reading.ran = gst.exitStatus() == QProcess::NormalExit && gst.exitCode() == 0;
    const QString out = QString::fromUtf8(gst.readAllStandardOutput());
    const QString log = QString::fromUtf8(gst.readAllStandardError());
    static const QRegularExpression made(QStringLiteral("creating element \"([A-Za-z0-9_-]+)\""));
    for (auto it = made.globalMatch(log); it.hasNext();) {
        const QString factory = it.next().captured(1);
        if (!reading.elements.contains(factory))
            reading.elements << factory;
    }
    for (const QString &line : out.split(QLatin1Char('\n')) + log.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("ERROR")) || line.startsWith(QLatin1String("WARNING"))
            || line.contains(QLatin1String(" ERROR ")))
            reading.errors += line + QLatin1Char('\n');
    }
    if (!QFileInfo(decoded).isFile())
        return reading;

    // The streams as GStreamer described them, and each picture's and sound's time.
    const QString streams = QString::fromUtf8(
        media::toolOutput(QStringLiteral("ffprobe"),
                          {"-v", "error", "-show_entries",
                           "stream=codec_type,width,height,sample_aspect_ratio,r_frame_rate,sample_rate",
                           "-of", "default=nw=1", decoded}));
    QString kind;
    for (const QString &line : streams.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = line.left(eq), value = line.mid(eq + 1).trimmed();
        const bool ofVideo = kind == QLatin1String("video");
        if (name == QLatin1String("codec_type"))
            kind = value;
        else if (ofVideo && name == QLatin1String("width"))
            reading.width = value.toInt();
        else if (ofVideo && name == QLatin1String("height"))
            reading.height = value.toInt();
        else if (ofVideo && name == QLatin1String("sample_aspect_ratio") && detail::fraction(value) > 0)
            reading.pixelAspect = detail::fraction(value);
        else if (ofVideo && name == QLatin1String("r_frame_rate"))
            reading.statedRate = detail::fraction(value);
        else if (kind == QLatin1String("audio") && name == QLatin1String("sample_rate"))
            reading.sampleRate = value.toInt();
    }
    const QString packets = QString::fromUtf8(
        media::toolOutput(QStringLiteral("ffprobe"),
                          {"-v", "error", "-show_entries", "packet=codec_type,pts_time,duration_time", "-of",
                           "csv=p=0", decoded}));
    for (const QString &line : packets.split(QLatin1Char('\n'))) {
        const QStringList fields = line.trimmed().split(QLatin1Char(','));
        if (fields.size() < 2)
            continue;
        const double at = fields[1].toDouble();
        if (fields[0] == QLatin1String("video"))
            reading.frameTimes << at;
        else if (fields[0] == QLatin1String("audio"))
            reading.soundEnd =
                std::max(reading.soundEnd, at + (fields.size() > 2 ? fields[2].toDouble() : 0));
    }
    std::sort(reading.frameTimes.begin(), reading.frameTimes.end());

    if (video && reading.width > 0 && reading.height > 0) {
        const QByteArray first =
            media::toolOutput(QStringLiteral("ffmpeg"),
                              {"-v", "error", "-nostdin", "-i", decoded, "-map", "0:v", "-frames:v", "1",
                               "-f", "rawvideo", "-pix_fmt", "gray", "-"});
        if (first.size() == qsizetype(reading.width) * reading.height)
            reading.litArea = detail::litArea(reinterpret_cast<const uchar *>(first.constData()),
                                              reading.width, reading.height);
    }
    if (video && sound) {
        const media::FlashesAndBeeps found = media::readFlashesAndBeeps(decoded);
        reading.flashes = found.flashes;
        reading.soundStarts = found.beeps;
    }
    QFile::remove(decoded);
    return reading;
}

// What VLC made of a file played to its end with dummy outputs.
struct VlcReading
{
    bool ran = false; // ended by itself with status 0
    QString demuxer; // the demux module it used ("ts", "ps" ...)
    QStringList decoders; // the decoder modules it used
    bool showedPicture = false; // a picture reached the video output (it opened its display)
    QStringList errors; // its decoder and demuxer errors
};

inline bool vlcPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("cvlc")).isEmpty();
}

// VLC refuses to run as root: there it runs as the nobody user (setpriv), on a file and in a folder
// anyone may read, with a home of the folder's own. False where it cannot run.
inline std::optional<VlcReading> playWithVlc(const QString &path, const QString &workDir)
{
    QStringList command {
        QStringLiteral("cvlc"),         QStringLiteral("-vv"),          QStringLiteral("--play-and-exit"),
        QStringLiteral("--no-loop"),    QStringLiteral("--no-repeat"),  QStringLiteral("--vout=dummy"),
        QStringLiteral("--aout=dummy"), QStringLiteral("--intf=dummy"), QStringLiteral("--no-media-library")};
    QString played = path;
    const QString home = workDir + QStringLiteral("/vlc-home");
    QDir().mkpath(home);
    if (geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return std::nullopt;
        played = workDir + QStringLiteral("/played.") + QFileInfo(path).suffix();
        QFile::remove(played);
        if (!QFile::copy(path, played))
            return std::nullopt;
        const auto readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner;
        const auto open = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QFile::setPermissions(played, readable);
        QFile::setPermissions(workDir, open);
        QFile::setPermissions(home, open | QFile::WriteGroup | QFile::WriteOther);
        command = QStringList {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                               QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")}
            + command;
    }
    command << played;
    QProcess vlc;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home);
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    vlc.setProcessEnvironment(environment);
    vlc.setProcessChannelMode(QProcess::MergedChannels);
    vlc.start(command.takeFirst(), command);
    VlcReading reading;
    if (!vlc.waitForFinished(120000)) {
        vlc.kill();
        vlc.waitForFinished(5000);
        reading.errors << QStringLiteral("cvlc did not end within 120 s");
        return reading;
    }
    reading.ran = vlc.exitStatus() == QProcess::NormalExit && vlc.exitCode() == 0;
    const QString log = QString::fromUtf8(vlc.readAll());
    static const QRegularExpression demux(QStringLiteral("using demux module \"(\\w+)\""));
    static const QRegularExpression decoder(
        QStringLiteral("using (?:audio|video) decoder module \"(\\w+)\""));
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = demux.match(line);
            m.hasMatch() && m.captured(1) != QLatin1String("directory"))
            reading.demuxer = m.captured(1);
        if (const QRegularExpressionMatch m = decoder.match(line);
            m.hasMatch() && !reading.decoders.contains(m.captured(1)))
            reading.decoders << m.captured(1);
        if (line.contains(QLatin1String("using vout display module")))
            reading.showedPicture = true;
        if ((line.contains(QLatin1String("decoder error")) || line.contains(QLatin1String("demux error"))
             || line.contains(QLatin1String("deadlock")))
            // VLC's ts demuxer says so of every MPEG-4 stream without an MPEG-4 systems descriptor
            // (which no player needs: the program map names the codec), and plays it.
            && !line.contains(QLatin1String("SL/FMC descriptor")))
            reading.errors << line.trimmed();
    }
    return reading;
}

} // namespace players
