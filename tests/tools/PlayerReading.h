#pragma once

// Reading back what a conversion made with players that are not built on ffmpeg's demuxers:
// GStreamer (gst-launch-1.0, its own demuxers: qtdemux, avidemux, asfdemux, rmdemux, tsdemux,
// mpegpsdemux, flvdemux) decodes a file to its end, and the pictures and sound it hands over, each
// with the time GStreamer gives it, show what a GStreamer player shows; VLC (cvlc with dummy
// outputs) plays a file and says what it made of it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace players {

// GStreamer's own decoders before the ones built on ffmpeg (gst-libav's avdec_*, primary rank),
// where GStreamer has one: AAC by faad, MP3 by mpg123, AC-3 by liba52, MPEG-1 and MPEG-2 video by
// libmpeg2. The others (MPEG-4 Part 2, H.263, H.264, the Windows Media and RealVideo codecs) have
// only gst-libav's decoder in Debian; the demuxing is GStreamer's own in every case.
inline QString ownDecodersFirst()
{
    return QStringLiteral("faad:MAX,mpg123audiodec:MAX,a52dec:MAX,mpeg2dec:MAX");
}

inline bool gstreamerPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty();
}

// The pictures (as grey levels) and the sound (one channel) as GStreamer decoded them.
struct GstReading
{
    bool ran = false; // gst-launch-1.0 ended by itself with status 0
    QString errors; // its ERROR and WARNING lines
    QStringList elements; // the factories of the elements it made to read the file (tsdemux, avdec_mpeg4 ...)

    int width = 0, height = 0; // the pictures'
    double pixelAspect = 1; // as GStreamer reads it
    double statedRate = 0; // the frame rate the caps state; 0: none (variable)
    QList<double> frameTimes; // each picture's time, in seconds
    QList<double> frameBrightness; // each picture's mean grey level
    QList<QRect> litAreas; // each picture's part brighter than black

    int sampleRate = 0;
    QList<double> soundStarts; // where the sound starts after at least 0.1 s of silence, in seconds
    double soundEnd = 0; // where the last sound buffer ends

    bool hasVideo() const { return !frameTimes.isEmpty(); }
    bool hasSound() const { return sampleRate > 0 && soundEnd > 0; }
    double videoEnd() const
    {
        if (frameTimes.size() < 2)
            return frameTimes.isEmpty() ? 0 : frameTimes.back();
        return frameTimes.back() + (frameTimes.back() - frameTimes.front()) / (frameTimes.size() - 1);
    }
    // The frame rate the pictures' times show (their median spacing).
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
    // Times where the picture turns white (mean grey above 180 after a darker picture).
    QList<double> flashes() const
    {
        QList<double> found;
        bool white = false;
        for (qsizetype i = 0; i < frameBrightness.size(); ++i) {
            const bool nowWhite = frameBrightness[i] > 180;
            if (nowWhite && !white)
                found << frameTimes[i];
            white = nowWhite;
        }
        return found;
    }
};

namespace detail {

// "0:00:01.234567890" in seconds.
inline std::optional<double> clockTime(const QString &text)
{
    static const QRegularExpression clock(QStringLiteral("^(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)$"));
    const QRegularExpressionMatch m = clock.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
}

inline double fraction(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2 || parts[1].toDouble() == 0)
        return 0;
    return parts[0].toDouble() / parts[1].toDouble();
}

// The lit part of a grey picture: the rows and columns with a pixel above black's level (16) by a
// margin that ringing at the picture's edge does not reach.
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

// Decodes path to its end with GStreamer's uridecodebin, the pictures turned grey and the sound mixed
// to one channel, each written to a file in workDir as it comes (with identity reporting each
// buffer's time). video/sound: which streams to take (a branch for a stream the file lacks would
// keep the pipeline from ever ending).
inline GstReading readWithGstreamer(const QString &path, bool video, bool sound, const QString &workDir,
                                    int timeoutMs = 120000)
{
    GstReading reading;
    const QString pictures = workDir + QStringLiteral("/pictures.gray");
    const QString samples = workDir + QStringLiteral("/sound.s16");
    QFile::remove(pictures);
    QFile::remove(samples);
    QStringList args {QStringLiteral("-v"), QStringLiteral("uridecodebin"),
                      QStringLiteral("uri=") + QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(),
                      QStringLiteral("name=d")};
    if (video)
        args << QStringLiteral("d.") << "!" << "queue" << "!" << "videoconvert" << "!"
             << "video/x-raw,format=GRAY8" << "!" << "identity" << "name=pictures" << "silent=false" << "!"
             << "filesink" << (QStringLiteral("location=") + pictures);
    if (sound)
        args << QStringLiteral("d.") << "!" << "queue" << "!" << "audioconvert" << "!"
             << "audio/x-raw,format=S16LE,channels=1,layout=interleaved" << "!" << "identity" << "name=sound"
             << "silent=false" << "!" << "filesink" << (QStringLiteral("location=") + samples);

    QProcess gst;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GST_PLUGIN_FEATURE_RANK"), ownDecodersFirst());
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
    QSet<QString> seen;
    for (auto it = made.globalMatch(log); it.hasNext();) {
        const QString factory = it.next().captured(1);
        if (!seen.contains(factory)) {
            seen.insert(factory);
            reading.elements << factory;
        }
    }
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("ERROR")) || line.startsWith(QLatin1String("WARNING")))
            reading.errors += line + QLatin1Char('\n');
    }
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(" ERROR ")))
            reading.errors += line + QLatin1Char('\n');
    }

    static const QRegularExpression caps(
        QStringLiteral("GstIdentity:(pictures|sound)\\.GstPad:sink: caps = (.*)$"));
    static const QRegularExpression buffer(
        QStringLiteral("GstIdentity:(pictures|sound): last-message = chain .*\\((\\d+) bytes, dts: [^,]*, pts: ([0-9:.]+)"));
    static const QRegularExpression field(QStringLiteral("(\\w[\\w-]*)=\\((?:int|fraction|string)\\)([^,]+)"));
    struct Buffer
    {
        qint64 bytes;
        double time;
    };
    QList<Buffer> pictureBuffers, soundBuffers;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch b = buffer.match(line); b.hasMatch()) {
            const std::optional<double> time = detail::clockTime(b.captured(3));
            if (!time)
                continue;
            (b.captured(1) == QLatin1String("pictures") ? pictureBuffers : soundBuffers)
                << Buffer {b.captured(2).toLongLong(), *time};
        } else if (const QRegularExpressionMatch c = caps.match(line); c.hasMatch() && !c.captured(2).isEmpty()) {
            for (auto it = field.globalMatch(c.captured(2)); it.hasNext();) {
                const QRegularExpressionMatch f = it.next();
                const QString name = f.captured(1), value = f.captured(2).trimmed();
                if (c.captured(1) == QLatin1String("pictures")) {
                    if (name == QLatin1String("width"))
                        reading.width = value.toInt();
                    else if (name == QLatin1String("height"))
                        reading.height = value.toInt();
                    else if (name == QLatin1String("pixel-aspect-ratio"))
                        reading.pixelAspect = detail::fraction(value);
                    else if (name == QLatin1String("framerate"))
                        reading.statedRate = detail::fraction(value);
                } else if (name == QLatin1String("rate")) {
                    reading.sampleRate = value.toInt();
                }
            }
        }
    }

    // The pictures, in the order of their buffers.
    QFile picturesFile(pictures);
    const qint64 pictureBytes = qint64(reading.width) * reading.height;
    if (video && pictureBytes > 0 && picturesFile.open(QIODevice::ReadOnly)) {
        for (const Buffer &b : pictureBuffers) {
            if (b.bytes != pictureBytes)
                continue;
            const QByteArray picture = picturesFile.read(pictureBytes);
            if (picture.size() != pictureBytes)
                break;
            const auto *data = reinterpret_cast<const uchar *>(picture.constData());
            double sum = 0;
            for (qint64 i = 0; i < pictureBytes; ++i)
                sum += data[i];
            reading.frameTimes << b.time;
            reading.frameBrightness << sum / double(pictureBytes);
            reading.litAreas << detail::litArea(data, reading.width, reading.height);
        }
    }
    QFile::remove(pictures);

    // The sound: where it starts after silence, in 5 ms steps.
    QFile samplesFile(samples);
    if (sound && reading.sampleRate > 0 && samplesFile.open(QIODevice::ReadOnly)) {
        const int step = std::max(1, reading.sampleRate / 200);
        double quietFor = 0;
        for (const Buffer &b : soundBuffers) {
            const QByteArray data = samplesFile.read(b.bytes);
            const auto *values = reinterpret_cast<const qint16 *>(data.constData());
            const qsizetype count = data.size() / 2;
            for (qsizetype first = 0; first < count; first += step) {
                const qsizetype end = std::min(count, first + step);
                int peak = 0;
                for (qsizetype i = first; i < end; ++i)
                    peak = std::max(peak, std::abs(int(values[i])));
                const double at = b.time + double(first) / reading.sampleRate;
                if (peak > 1000) { // -30 dB of full scale
                    if (quietFor >= 0.1)
                        reading.soundStarts << at;
                    quietFor = 0;
                } else {
                    quietFor += double(end - first) / reading.sampleRate;
                }
            }
            reading.soundEnd = std::max(reading.soundEnd, b.time + double(count) / reading.sampleRate);
        }
    }
    QFile::remove(samples);
    return reading;
}

// For each flash, how long after the nearest sound start it shows, in milliseconds (negative: before
// it); a flash without a sound start within half a second counts as far off (1000 ms).
inline QList<double> lipSyncMs(const QList<double> &flashes, const QList<double> &soundStarts)
{
    QList<double> offsets;
    for (double flash : flashes) {
        double best = 1;
        for (double start : soundStarts) {
            if (std::fabs(flash - start) < std::fabs(best))
                best = flash - start;
        }
        offsets << (std::fabs(best) < 0.5 ? best * 1000 : 1000);
    }
    return offsets;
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
    QStringList command {QStringLiteral("cvlc"), QStringLiteral("-vv"), QStringLiteral("--play-and-exit"),
                         QStringLiteral("--no-loop"), QStringLiteral("--no-repeat"),
                         QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy"),
                         QStringLiteral("--intf=dummy"), QStringLiteral("--no-media-library")};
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
    static const QRegularExpression decoder(QStringLiteral("using (?:audio|video) decoder module \"(\\w+)\""));
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = demux.match(line); m.hasMatch() && m.captured(1) != QLatin1String("directory"))
            reading.demuxer = m.captured(1);
        if (const QRegularExpressionMatch m = decoder.match(line); m.hasMatch() && !reading.decoders.contains(m.captured(1)))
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
