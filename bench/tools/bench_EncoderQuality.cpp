// What the encoder front end makes of the presets, against ffmpeg run with the translation the
// front end gave before its encoders were tuned ("today", TodaysTranslation.h), in the same run:
// on three sources the benchmark makes itself (moving, still, interlaced), each preset's output bit
// rate against the asked one, PSNR and SSIM (ffmpeg's psnr and ssim filters), wall and CPU time
// (medians of interleaved rounds, the order reversed every other round, and the median of the
// rounds' own ratios), and lip sync on a clip of flashes and beeps.
//
// PSNR and SSIM are taken against the lossless progressive pictures the output was made from: the
// source's own (for the interlaced source its master, taken at twice the frame rate), scaled as the
// output is, each output picture against the one of them, within a quarter of a second of its time,
// that it is nearest to. So only the loss of the coding counts, and a deinterlacer's blur of a
// progressive picture or the combs of an interlaced one left as it is; a picture shown at another
// time than its sound is not counted here but in the lip sync.
//
// usage: bench_EncoderQuality [--seconds N] [--rounds N] [--keep FOLDER] [--sources NAME,...]
//                             [--with "OPTION VALUE ..."] [--without "OPTION ..."] [--commands] [PRESET...]
//   default: 20 s sources, 3 rounds, the presets below, in a temporary folder (--keep: in FOLDER,
//   which keeps the sources and the results to look at); --sources only these of moving, still,
//   interlaced. For trying encoder options: --with sets options in the front end's ffmpeg command
//   (an option it has takes the new value, others come before the output), --without takes options
//   and their values out of it, --commands prints both commands of each source.
// The application folder is $QUENDAL_APP_DIR, else ../bin beside this program.

#include "TimedRun.h"
#include "TodaysTranslation.h"

#include "conversion/ConversionPresets.h"
#include "converter/AVC.h"
#include "platform/ApplicationFolder.h"
#include "platform/WindowsCommandLine.h"
#include "support/PrintedCommand.h"
#include "tools/MediaReading.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

// The presets measured unless others are named: every native encoder at a fixed bit rate (mpeg4,
// xvid, h263, wmv2), x264, the "same quality" ones (a fixed quantiser), and MP3.
const char *const DefaultPresets[] = {
    "iPOD Video (320x240) MPEG4",    "Zune MPEG-4 Video",          "3G2 (for Mobile)",
    "Sony PSP (Normal)",             "Sony PSP (Minimal Size)",    "3GP (for Mobile)",
    "Zune WMV",                      "Zune MPEG-4 AVC",            "AVI (MPEG4-DivX-Compatible)",
    "AVI (MPEG4-XviD-Best Quality)", "MPEG (Max Compatible)",      "WMV(WindowsMedia-Best Quality)",
    "RM (RealONE/RealPlayer)",       "QuickTime MOV",              "MP3 Sound (MP3)",
};

// The presets with quality targets of their own: mpeg4, xvid and h263 at a fixed rate.
bool tunedAtABitRate(const ConversionPreset &preset)
{
    const QString codec = QString::fromLatin1(preset.VideoCodec ? preset.VideoCodec : "");
    return preset.VideoBitrate && !preset.SameQuality
        && (codec == QLatin1String("mpeg4") || codec == QLatin1String("xvid") || codec == QLatin1String("h263"));
}

Timing timed(const QStringList &argv)
{
    return timedRun(argv);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// ---------------------------------------------------------------------------------------------
// The sources.

struct Source
{
    const char *name;
    QString path; // what is converted
    double frameRate; // the source's, a second
    QString progressive; // the progressive pictures the results are scored against
    double rate; // of those pictures
};

bool makeSources(const QString &dir, int seconds, std::vector<Source> &sources)
{
    const QString duration = QString::number(seconds);
    const QString picture = dir + QStringLiteral("/picture.png");
    // A detailed picture: smooth gradients, fine detail and flat ground.
    if (!media::makeWithFfmpeg({"-f", "lavfi", "-i",
                                "mandelbrot=s=1600x900:maxiter=300:start_x=-0.7436438870:start_y=0.1318259042:"
                                "start_scale=0.02:inner=period",
                                "-frames:v", "1", picture}))
        return false;
    const QStringList sound {"-f", "lavfi", "-i",
                             QStringLiteral("aevalsrc='0.3*sin(2*PI*440*t)+0.2*sin(2*PI*660*t)*sin(2*PI*0.5*t)':"
                                            "s=44100:d=%1")
                                 .arg(duration)};
    const QStringList flv {"-c:v", "libx264", "-preset", "fast", "-crf", "16", "-c:a", "libmp3lame", "-b:a",
                           "128k", "-t", duration, "-f", "flv"};
    // Moving: a camera panning and turning over the picture, an object crossing it.
    const QString moving = dir + QStringLiteral("/moving.flv");
    const QString pan = QStringLiteral(
        "[0:v]crop=800:500:x='400+300*sin(t*%1)':y='200+150*sin(t*%2)',rotate=a='0.06*sin(t*0.7)':ow=640:oh=360,"
        "gblur=sigma=1.2[b];[b][1:v]overlay=x='256+200*sin(t*%3)':y='132+100*cos(t*0.9)',format=yuv420p[v]");
    if (!media::makeWithFfmpeg(QStringList {"-loop", "1", "-framerate", "30000/1001", "-i", picture, "-f", "lavfi",
                                            "-i", "testsrc2=s=128x96:r=30000/1001"}
                               + sound
                               + QStringList {"-filter_complex", pan.arg("0.31", "0.23", "1.3"), "-map", "[v]",
                                              "-map", "2:a"}
                               + flv + QStringList {moving}))
        return false;
    sources.push_back({"moving", moving, 30000 / 1001.0, moving, 30000 / 1001.0});
    // Still: a talking head, more or less: the picture stands, a patch of it sways, a mouth moves.
    const QString still = dir + QStringLiteral("/still.flv");
    if (!media::makeWithFfmpeg(
            QStringList {"-loop", "1", "-framerate", "25", "-i", picture} + sound
            + QStringList {"-filter_complex",
                           "[0:v]crop=480:360:560:270,gblur=sigma=1.2,split[bg][h];[h]crop=120:150:180:100[head];"
                           "[bg][head]overlay=x='180+4*sin(t*1.1)':y='100+3*sin(t*0.7)',"
                           "drawbox=x=215:y='190+4*abs(sin(t*6))':w=50:h='8+6*abs(sin(t*5))':color=0x602020:t=fill,"
                           "format=yuv420p[v]",
                           "-map", "[v]", "-map", "1:a"}
            + flv + QStringList {still}))
        return false;
    sources.push_back({"still", still, 25, still, 25});
    // Interlaced: the moving scene taken at 59.94 pictures a second, woven into 29.97 frames of two
    // fields, top first, and marked so; scored against its master's pictures at the top fields' times.
    const QString master = dir + QStringLiteral("/master.nut");
    if (!media::makeWithFfmpeg(QStringList {"-loop", "1", "-framerate", "60000/1001", "-i", picture, "-f", "lavfi",
                                            "-i", "testsrc2=s=128x96:r=60000/1001", "-filter_complex",
                                            pan.arg("0.41", "0.33", "1.7"), "-map", "[v]", "-t", duration, "-c:v",
                                            "ffv1", master}))
        return false;
    const QString interlaced = dir + QStringLiteral("/interlaced.flv");
    if (!media::makeWithFfmpeg(QStringList {"-i", master} + sound
                               + QStringList {"-map", "0:v", "-map", "1:a", "-vf", "interlace=scan=tff:lowpass=0",
                                              "-flags", "+ildct+ilme", "-x264-params", "tff=1"}
                               + flv + QStringList {interlaced}))
        return false;
    sources.push_back({"interlaced", interlaced, 30000 / 1001.0, master, 60000 / 1001.0});
    return true;
}

// White flashes with beeps, at phases that fall differently on the presets' frame rates.
QString makeFlashClip(const QString &dir)
{
    const double flashes[] = {0.52, 1.28, 2.08, 2.92, 3.68, 4.44, 5.24, 6.04, 6.88, 7.64};
    QString bright, loud;
    for (double at : flashes) {
        const QString span = QStringLiteral("between(%2,%1,%1+0.199)").arg(at);
        bright += (bright.isEmpty() ? QString() : QStringLiteral("+")) + span.arg(QStringLiteral("T"));
        loud += (loud.isEmpty() ? QString() : QStringLiteral("+")) + span.arg(QStringLiteral("t"));
    }
    const QString path = dir + QStringLiteral("/flashes.flv");
    const bool made = media::makeWithFfmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=c=black:s=480x360:r=25:d=8.2,format=yuv420p,geq=lum='if(%1,235,16)':cb=128:cr=128")
             .arg(bright),
         "-f", "lavfi", "-i", QStringLiteral("aevalsrc='if(%1,0.5*sin(2*PI*1000*t),0)':s=44100:d=8.2").arg(loud),
         "-c:v", "flv", "-q:v", "3", "-c:a", "libmp3lame", "-b:a", "64k", "-f", "flv", path});
    return made ? path : QString();
}

// ---------------------------------------------------------------------------------------------
// Scoring.

struct Score
{
    double kbits = 0; // the video's (or, without video, the sound's) bit rate
    media::Likeness likeness;
};

// The stream's bytes over the source's seconds: the first video stream's, else the first audio one's.
double kbitsOf(const QString &path, int seconds, bool video)
{
    const QString csv = QString::fromUtf8(media::toolOutput(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", video ? "v:0" : "a:0", "-show_entries",
                                    "packet=size", "-of", "csv=p=0", path}));
    qint64 bytes = 0;
    // A transport stream's packets come with an empty field of its program after the size.
    for (const QString &line : csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        bytes += line.section(QLatin1Char(','), 0, 0).toLongLong();
    return bytes * 8.0 / seconds / 1000;
}

// An ffmpeg command with options set (each OPTION VALUE pair: the command's own value replaced, or
// the pair put before the output) and options taken out (each with its value).
QStringList withOptions(QStringList command, const QStringList &set, const QStringList &removed)
{
    for (const QString &option : removed) {
        const qsizetype at = command.indexOf(option);
        if (at > 0 && at + 2 < command.size())
            command.remove(at, 2);
    }
    for (qsizetype i = 0; i + 1 < set.size(); i += 2) {
        const qsizetype at = command.indexOf(set[i]);
        if (at > 0 && at + 2 < command.size())
            command[at + 1] = set[i + 1];
        else
            command = command.mid(0, command.size() - 1) + QStringList {set[i], set[i + 1], command.last()};
    }
    return command;
}

QStringList quiet(QStringList args)
{
    return QStringList {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"} + args;
}

// Raw 4:2:0 pictures of a size, one after the other.
struct Pictures
{
    QString path;
    int width = 0, height = 0;
    std::size_t frameBytes() const { return std::size_t(width) * height * 3 / 2; }
};

// The part of a picture the pictures fill, where a frame of another shape pads them black.
struct Area
{
    int x = 0, y = 0, width = 0, height = 0;
};

bool decodeTo(const QString &input, const Pictures &raw, bool scale, const std::optional<Area> &crop = std::nullopt)
{
    // Every picture decoded once, none repeated to fill a gap (AVI leaves repeated frames out).
    QStringList args {"-i", input, "-an", "-fps_mode", "passthrough"};
    if (scale)
        args << "-vf" << QStringLiteral("scale=%1:%2").arg(raw.width).arg(raw.height);
    else if (crop)
        args << "-vf" << QStringLiteral("crop=%1:%2:%3:%4").arg(crop->width).arg(crop->height).arg(crop->x).arg(crop->y);
    args << "-f" << "rawvideo" << "-pix_fmt" << "yuv420p" << raw.path;
    return timed(quiet(QStringList {"-y"} + args)).ok;
}

// The times of a video's pictures, from its first. An MPEG program stream gives most pictures no
// time, and ffmpeg's guesses drift: its pictures, one every frame of its rate, are timed by their
// count. Elsewhere a picture without a time follows the one before by a frame. perSecond: the
// output's frame rate (ffprobe's guesses at it differ between its releases).
std::vector<double> pictureTimes(const QString &path, double perSecond)
{
    const bool programStream = QString::fromUtf8(media::toolOutput(QStringLiteral("ffprobe"),
                                                                   {"-v", "error", "-show_entries", "format=format_name",
                                                                    "-of", "csv=p=0", path}))
                                   .trimmed()
                                   .split(QLatin1Char(','))
                                   .contains(QStringLiteral("mpeg"));
    const QString csv = QString::fromUtf8(media::toolOutput(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "frame=best_effort_timestamp_time", "-of", "csv=p=0", path}));
    QStringList lines = csv.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last line's end; a picture without a time is an empty line
    std::vector<double> times;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.endsWith(QLatin1Char(',')))
            line.chop(1);
        bool known = false;
        const double at = line.toDouble(&known);
        if (known && !programStream && (times.empty() || at > times.back()))
            times.push_back(at);
        else
            times.push_back(times.empty() ? 0 : times.back() + 1 / perSecond);
    }
    const double start = times.empty() ? 0 : times.front();
    for (double &at : times)
        at -= start;
    return times;
}

// The source's progressive pictures at a size, made once.
class References
{
public:
    explicit References(QString folder)
        : m_folder(std::move(folder))
    { }

    std::optional<Pictures> at(const Source &source, int width, int height)
    {
        const QString key = QStringLiteral("%1-%2x%3").arg(QLatin1String(source.name)).arg(width).arg(height);
        if (!m_made.contains(key)) {
            const Pictures raw {m_folder + QStringLiteral("/reference-") + key + QStringLiteral(".yuv"), width, height};
            if (!decodeTo(source.progressive, raw, true))
                return std::nullopt;
            m_made.insert(key, raw);
        }
        return m_made.value(key);
    }

private:
    QString m_folder;
    QMap<QString, Pictures> m_made;
};

// For each picture of the output, the reference picture near its time that is most like it (by
// the mean squared difference of the luma, every other pixel of every other line), written out in
// the output's order.
bool matchReferences(const Pictures &output, const std::vector<double> &times, const Pictures &reference,
                     double rate, const QString &matchedPath)
{
    QFile out(output.path), ref(reference.path), matched(matchedPath);
    if (!out.open(QIODevice::ReadOnly) || !ref.open(QIODevice::ReadOnly) || !matched.open(QIODevice::WriteOnly))
        return false;
    const std::size_t bytes = output.frameBytes();
    const qint64 referenceFrames = ref.size() / qint64(bytes);
    const qint64 window = std::max<qint64>(2, std::llround(0.25 * rate));
    std::map<qint64, QByteArray> cache; // the reference pictures read, by number
    auto referencePicture = [&](qint64 n) -> const QByteArray & {
        auto it = cache.find(n);
        if (it == cache.end()) {
            ref.seek(n * qint64(bytes));
            it = cache.emplace(n, ref.read(qint64(bytes))).first;
        }
        return it->second;
    };
    for (std::size_t k = 0; k * bytes < std::size_t(out.size()); ++k) {
        const QByteArray picture = out.read(qint64(bytes));
        if (picture.size() != qint64(bytes))
            break;
        const double at = k < times.size() ? times[k] : times.empty() ? 0 : times.back();
        const qint64 centre = std::llround(at * rate);
        qint64 best = -1;
        double bestError = 0;
        for (qint64 n = std::max<qint64>(0, centre - window); n <= std::min(referenceFrames - 1, centre + window);
             ++n) {
            const QByteArray &candidate = referencePicture(n);
            double error = 0;
            for (int y = 0; y < output.height; y += 2) {
                const auto *a = reinterpret_cast<const unsigned char *>(picture.constData()) + y * output.width;
                const auto *b = reinterpret_cast<const unsigned char *>(candidate.constData()) + y * output.width;
                for (int x = 0; x < output.width; x += 2) {
                    const double d = double(a[x]) - double(b[x]);
                    error += d * d;
                }
            }
            if (best < 0 || error < bestError) {
                best = n;
                bestError = error;
            }
        }
        if (best < 0) {
            return false;
        }
        matched.write(referencePicture(best));
        // Pictures well behind the window are not looked at again.
        while (!cache.empty() && cache.begin()->first < centre - 2 * window)
            cache.erase(cache.begin());
    }
    return true;
}

media::Likeness rawLikeness(const Pictures &a, const QString &b)
{
    const QString size = QStringLiteral("%1x%2").arg(a.width).arg(a.height);
    const QStringList raw {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-r", "25", "-i"};
    const QString log = QString::fromUtf8(media::toolOutput(
        QStringLiteral("ffmpeg"),
        QStringList {"-hide_banner", "-nostdin"} + raw + QStringList {a.path} + raw
            + QStringList {b, "-lavfi", "[0:v]split[a0][a1];[1:v]split[b0][b1];[a0][b0]psnr;[a1][b1]ssim", "-f",
                           "null", "-"},
        true));
    static const QRegularExpression psnr(QStringLiteral("PSNR y:([0-9.inf]+) .* average:([0-9.inf]+)"));
    static const QRegularExpression ssim(QStringLiteral("SSIM .* All:([0-9.]+)"));
    const QRegularExpressionMatch p = psnr.match(log), s = ssim.match(log);
    media::Likeness result;
    if (p.hasMatch() && s.hasMatch())
        result = {p.captured(1).toDouble(), p.captured(2).toDouble(), s.captured(1).toDouble(), true};
    return result;
}

// Where the output's pictures are fitted into their frame and padded black: the area they fill, as
// the front end fits them (the source's display aspect in the frame's pixels, both sides even), when
// the first picture's rows or columns outside it are black. Nothing where the picture fills the frame.
std::optional<Area> pictureArea(const Source &source, const QString &output, int width, int height)
{
    const QString probed = QString::fromUtf8(media::toolOutput(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=sample_aspect_ratio", "-of", "csv=p=0", source.path}));
    const QString framePixel = QString::fromUtf8(media::toolOutput(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=sample_aspect_ratio",
                                    "-of", "csv=p=0", output}));
    auto ratio = [](const QString &text) {
        const QStringList parts = text.trimmed().section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(':'));
        return parts.size() == 2 && parts[0].toDouble() > 0 && parts[1].toDouble() > 0
            ? parts[0].toDouble() / parts[1].toDouble()
            : 1.0;
    };
    const QString size = QString::fromUtf8(media::toolOutput(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                    "-of", "csv=p=0", source.path}));
    const QStringList sourceSides = size.trimmed().section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(','));
    if (sourceSides.size() != 2 || sourceSides[1].toDouble() <= 0)
        return std::nullopt;
    const double sourceAspect = sourceSides[0].toDouble() / sourceSides[1].toDouble() * ratio(probed);
    const double inPixels = sourceAspect / ratio(framePixel);
    const double frameAspect = double(width) / height;
    if (std::fabs(inPixels / frameAspect - 1) < 0.02)
        return std::nullopt;
    Area area;
    if (inPixels > frameAspect) {
        area.width = width;
        area.height = std::max(2, 2 * int(std::lround(width / inPixels / 2)));
    } else {
        area.height = height;
        area.width = std::max(2, 2 * int(std::lround(height * inPixels / 2)));
    }
    area.x = (width - area.width) / 2 / 2 * 2; // as the pad filter places it in 4:2:0 pictures
    area.y = (height - area.height) / 2 / 2 * 2;
    // Black outside it: the new translation's padding, not the old one's squeezed picture.
    const QByteArray first = media::toolOutput(
        QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", output, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                   "gray", "-"});
    if (first.size() != qsizetype(width) * height)
        return std::nullopt;
    const auto *y = reinterpret_cast<const uchar *>(first.constData());
    const int outsideX = area.x > 0 ? 0 : width / 2, outsideY = area.y > 0 ? 0 : height / 2;
    const int luma = y[qsizetype(outsideY) * width + outsideX];
    if (luma > 24)
        return std::nullopt;
    return area;
}

Score score(const Source &source, const QString &output, double frameRate, References &references,
            const QString &scratch, int seconds, bool video)
{
    Score result;
    result.kbits = kbitsOf(output, seconds, video);
    if (!video)
        return result;
    const QString dimensions = QString::fromUtf8(media::toolOutput(
        QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                    "-of", "csv=p=0", output}));
    // A transport stream names its streams twice: in its program and on their own.
    const QStringList sides = dimensions.trimmed().section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(','));
    if (sides.size() != 2)
        return result;
    // A picture fitted into a frame of another shape is compared on its own area, with the source's
    // pictures scaled to that area (the old translation squeezed it into the whole frame).
    const std::optional<Area> area = pictureArea(source, output, sides[0].toInt(), sides[1].toInt());
    const Pictures decoded {scratch + QStringLiteral("/output.yuv"), area ? area->width : sides[0].toInt(),
                            area ? area->height : sides[1].toInt()};
    const std::optional<Pictures> reference = references.at(source, decoded.width, decoded.height);
    const QString matched = scratch + QStringLiteral("/matched.yuv");
    const char *failed = !reference                         ? "its reference pictures could not be made"
        : !decodeTo(output, decoded, false, area)              ? "it could not be decoded"
        : !matchReferences(decoded, pictureTimes(output, frameRate), *reference, source.rate, matched)
        ? "its pictures met none of the source's"
        : nullptr;
    if (failed) {
        std::fprintf(stderr, "  could not compare %s with its source: %s\n", qPrintable(output), failed);
        return result;
    }
    result.likeness = rawLikeness(decoded, matched);
    QFile::remove(decoded.path);
    QFile::remove(matched);
    return result;
}

// ---------------------------------------------------------------------------------------------
// One preset.

struct Side
{
    QStringList command; // the program and its arguments, the output last
    std::vector<double> wall, cpu;
    Score score;
    bool failed = false; // today's translation of a few presets makes a file ffmpeg refuses to write
};

struct Measured
{
    const Source *source;
    Side today; // ffmpeg with today's command
    Side tuned; // ffmpeg with the front end's command
    Timing frontEnd; // the front end itself, its probes and check included
};

// One conversion through the converter, as the conversion window runs it: its command line, or
// empty when it failed.
QString throughConverter(const ConversionPreset &preset, const QString &source, const QString &dest)
{
    QTimer timer;
    AVC avc(&timer);
    QEventLoop loop;
    bool failed = false;
    QString commandLine;
    QObject::connect(&avc, &AVC::Complete, &loop, &QEventLoop::quit);
    QObject::connect(&avc, &AVC::ErrorEvent, [&](const QString &message) {
        std::fprintf(stderr, "converter: %s\n", qPrintable(message));
        failed = true;
    });
    QObject::connect(&avc, &AVC::commandLineBuilt, [&](const QString &line) { commandLine = line; });
    applyConversionPreset(preset, avc);
    avc.SourceFile(source);
    avc.DestFile(dest);
    QFile::remove(dest);
    avc.ConvertMedia(true);
    loop.exec();
    return failed || QFileInfo(dest).size() == 0 ? QString() : commandLine;
}

QString rangeText(const QList<double> &ms)
{
    if (ms.isEmpty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
    return QStringLiteral("%1..%2").arg(*low, 0, 'f', 0).arg(*high, 0, 'f', 0);
}

QString likenessText(const Score &score)
{
    if (!score.likeness.measured)
        return QStringLiteral("      -       -");
    return QStringLiteral("%1 %2").arg(score.likeness.psnr, 7, 'f', 2).arg(score.likeness.ssim, 7, 'f', 4);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 20, rounds = 3;
    QString keep;
    QStringList presetNames, sourceNames, setOptions, removedOptions;
    bool printCommands = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if ((arg == QLatin1String("--seconds") || arg == QLatin1String("--rounds")) && i + 1 < argc) {
            (arg == QLatin1String("--seconds") ? seconds : rounds) = std::max(1, std::atoi(argv[++i]));
        } else if (arg == QLatin1String("--keep") && i + 1 < argc) {
            keep = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == QLatin1String("--sources") && i + 1 < argc) {
            sourceNames = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (arg == QLatin1String("--with") && i + 1 < argc) {
            setOptions += QProcess::splitCommand(QString::fromLocal8Bit(argv[++i]));
        } else if (arg == QLatin1String("--without") && i + 1 < argc) {
            removedOptions += QProcess::splitCommand(QString::fromLocal8Bit(argv[++i]));
        } else if (arg == QLatin1String("--commands")) {
            printCommands = true;
        } else if (findConversionPreset(arg)) {
            presetNames << arg;
        } else {
            std::fprintf(stderr, "usage: bench_EncoderQuality [--seconds N] [--rounds N] [--keep FOLDER] "
                                 "[--sources NAME,...] [--with OPTIONS] [--without OPTIONS] [--commands] [PRESET...]\n"
                                 "no preset named \"%s\"\n",
                         argv[i]);
            return 2;
        }
    }
    if (presetNames.isEmpty()) {
        for (const char *name : DefaultPresets)
            presetNames << QString::fromLatin1(name);
    }
    QString appDir = qEnvironmentVariable("QUENDAL_APP_DIR");
    if (appDir.isEmpty())
        appDir = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).absolutePath();
    const QString encoder = appDir + QStringLiteral("/cnvrtWin32.dll");
    if (!QFileInfo(encoder).isExecutable()) {
        std::fprintf(stderr, "no cnvrtWin32.dll in %s\n", qPrintable(appDir));
        return 2;
    }
    platform::setApplicationFolder(appDir);
    QTemporaryDir temporary;
    const QDir dir(keep.isEmpty() ? temporary.path() : keep);
    if (!keep.isEmpty() && !QDir().mkpath(keep)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(keep));
        return 2;
    }
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/cache")));

    std::printf("encoder: %s\nmaking the sources (%d s each)...\n", qPrintable(encoder), seconds);
    std::fflush(stdout);
    std::vector<Source> sources;
    const QString flashes = makeFlashClip(dir.path());
    if (!makeSources(dir.path(), seconds, sources) || flashes.isEmpty()) {
        std::fprintf(stderr, "could not make the sources\n");
        return 1;
    }
    if (!sourceNames.isEmpty()) {
        std::erase_if(sources, [&](const Source &source) {
            return !sourceNames.contains(QString::fromLatin1(source.name));
        });
    }

    References references(dir.path());
    struct PresetResult
    {
        const ConversionPreset *preset;
        std::vector<Measured> measured;
        QList<double> syncToday, syncFrontEnd;
    };
    std::vector<PresetResult> results;
    for (const QString &name : presetNames) {
        const ConversionPreset &preset = *findConversionPreset(name);
        const bool video = QLatin1String(preset.extension) != QLatin1String(".mp3")
            && QLatin1String(preset.extension) != QLatin1String(".wav");
        PresetResult result {&preset, {}, {}, {}};
        std::printf("\n== %s\n", qPrintable(name));
        std::fflush(stdout);

        // Through the converter once, on the flash clip: the front end's command line, and its lip sync.
        const QString ext = QString::fromLatin1(preset.extension);
        const QString flashesOut = dir.path() + QStringLiteral("/flashes-frontend") + ext;
        const QString commandLine = throughConverter(preset, flashes, flashesOut);
        if (commandLine.isEmpty()) {
            std::fprintf(stderr, "the conversion through the converter failed\n");
            return 1;
        }
        const QStringList frontEnd = platform::splitCommandLine(commandLine);
        const QString todayFlashes = dir.path() + QStringLiteral("/flashes-today") + ext;
        const bool todayConverts = timed(quiet(todaysCommand(name, flashes, todayFlashes))).ok;
        if (!todayConverts)
            std::printf("  today's command fails on the flash clip\n");
        if (video) {
            if (todayConverts)
                result.syncToday = media::lipSyncMs(media::readFlashesAndBeeps(todayFlashes));
            result.syncFrontEnd = media::lipSyncMs(media::readFlashesAndBeeps(flashesOut));
        }

        for (const Source &source : sources) {
            Measured m {&source, {}, {}, {}};
            const QString todayOut = dir.path() + QStringLiteral("/today-%1%2").arg(source.name, ext);
            const QString tunedOut = dir.path() + QStringLiteral("/tuned-%1%2").arg(source.name, ext);
            const QString frontEndOut = dir.path() + QStringLiteral("/frontend-%1%2").arg(source.name, ext);
            m.today.command = quiet(todaysCommand(name, source.path, todayOut));
            QStringList mine = frontEnd;
            mine[2] = source.path;
            mine.last() = frontEndOut;
            // The front end once, as the converter runs it; then its ffmpeg command and today's in turn.
            QFile::remove(frontEndOut);
            m.frontEnd = timed(mine);
            const QStringList printed = printedFfmpegCommand(mine);
            if (!m.frontEnd.ok || printed.isEmpty()) {
                std::fprintf(stderr, "failed: %s\n", qPrintable(mine.join(' ')));
                return 1;
            }
            m.tuned.command = withOptions(quiet(printed.mid(1)), setOptions, removedOptions);
            m.tuned.command.last() = tunedOut;
            if (printCommands) {
                std::printf("  %-10s today: %s\n  %-10s tuned: %s\n", source.name, qPrintable(m.today.command.join(' ')),
                            source.name, qPrintable(m.tuned.command.join(' ')));
            }
            for (int round = 1; round <= rounds; ++round) {
                Side *order[] = {&m.today, &m.tuned};
                if (round % 2 == 0)
                    std::swap(order[0], order[1]);
                for (Side *side : order) {
                    if (side->failed)
                        continue;
                    QFile::remove(side->command.last());
                    const Timing t = timed(side->command);
                    if (!t.ok && side == &m.today) {
                        std::printf("  %-10s today's command fails: %s\n", source.name,
                                    qPrintable(side->command.join(' ')));
                        side->failed = true;
                        continue;
                    }
                    if (!t.ok) {
                        std::fprintf(stderr, "failed: %s\n", qPrintable(side->command.join(' ')));
                        return 1;
                    }
                    side->wall.push_back(t.wall);
                    side->cpu.push_back(t.cpu);
                }
            }
            // The output's frame rate: the preset's, else the source's.
            const double frameRate = preset.VideoFrameRate ? QString::fromLatin1(preset.VideoFrameRate).toDouble()
                                                           : source.frameRate;
            if (!m.today.failed)
                m.today.score = score(source, todayOut, frameRate, references, dir.path(), seconds, video);
            // The front end's own output; with options tried on its command, that command's.
            const bool tried = !setOptions.isEmpty() || !removedOptions.isEmpty();
            m.tuned.score = score(source, tried ? tunedOut : frontEndOut, frameRate, references, dir.path(), seconds,
                                  video);
            const QString todayText = m.today.failed
                ? QStringLiteral("%1").arg(QStringLiteral("fails"), -39)
                : QStringLiteral("%1 kbit/s %2 %3 s")
                      .arg(m.today.score.kbits, 7, 'f', 1)
                      .arg(likenessText(m.today.score))
                      .arg(median(m.today.wall), 6, 'f', 2);
            std::printf("  %-10s today %s | front end %7.1f kbit/s %s %6.2f s (its ffmpeg %6.2f s)\n", source.name,
                        qPrintable(todayText), m.tuned.score.kbits, qPrintable(likenessText(m.tuned.score)),
                        m.frontEnd.wall, median(m.tuned.wall));
            std::fflush(stdout);
            result.measured.push_back(m);
        }
        if (video)
            std::printf("  lip sync (ms, picture after sound): today %s, front end %s\n",
                        qPrintable(rangeText(result.syncToday)), qPrintable(rangeText(result.syncFrontEnd)));
        results.push_back(result);
    }

    // The table, and the targets.
    std::printf("\nmedians of %d rounds, %d s sources; PSNR in dB and SSIM, all planes, against the lossless run of "
                "the same pipeline; time: ffmpeg with the front end's command over ffmpeg with today's, median of the "
                "rounds' own ratios; the front end's whole run (probes and check) once\n\n",
                rounds, seconds);
    std::printf("| Preset | Source | Asked kbit/s | Today kbit/s | Front end kbit/s | Today PSNR | Front end PSNR | "
                "Today SSIM | Front end SSIM | ffmpeg s today / front end's | Wall ratio | CPU ratio | Front end s | Lip sync "
                "ms today / front end |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool met = true;
    std::vector<double> movingGains;
    QStringList verdicts;
    for (const PresetResult &r : results) {
        for (const Measured &m : r.measured) {
            std::vector<double> wallRatios, cpuRatios;
            for (std::size_t i = 0; !m.today.failed && i < m.today.wall.size(); ++i) {
                wallRatios.push_back(m.tuned.wall[i] / m.today.wall[i]);
                cpuRatios.push_back(m.tuned.cpu[i] / m.today.cpu[i]);
            }
            const Score &a = m.today.score, &b = m.tuned.score;
            auto number = [](bool measured, double value, int decimals) {
                return measured ? QString::number(value, 'f', decimals) : QStringLiteral("-");
            };
            const bool bothRan = !m.today.failed;
            std::printf("| %s | %s | %s | %s | %.0f | %s | %s | %s | %s | %s / %.2f | %s | %s | %.2f | %s |\n",
                        r.preset->name, m.source->name, r.preset->VideoBitrate ? r.preset->VideoBitrate : "-",
                        bothRan ? qPrintable(QString::number(a.kbits, 'f', 0)) : "fails", b.kbits,
                        qPrintable(number(a.likeness.measured, a.likeness.psnr, 2)),
                        qPrintable(number(b.likeness.measured, b.likeness.psnr, 2)),
                        qPrintable(number(a.likeness.measured, a.likeness.ssim, 4)),
                        qPrintable(number(b.likeness.measured, b.likeness.ssim, 4)),
                        qPrintable(number(bothRan, median(m.today.wall), 2)), median(m.tuned.wall),
                        qPrintable(number(bothRan, median(wallRatios), 2)),
                        qPrintable(number(bothRan, median(cpuRatios), 2)), m.frontEnd.wall,
                        &m == &r.measured.front()
                            ? qPrintable(rangeText(r.syncToday) + QStringLiteral(" / ") + rangeText(r.syncFrontEnd))
                            : "");
            const double gain = b.likeness.psnr - a.likeness.psnr;
            const QString what = QStringLiteral("%1, %2").arg(QLatin1String(r.preset->name), QLatin1String(m.source->name));
            auto check = [&](bool ok, const QString &text) {
                verdicts << QStringLiteral("%1: %2 (%3)").arg(ok ? "met" : "MISSED", text, what);
                met = met && ok;
            };
            if (!bothRan) {
                verdicts << QStringLiteral("today's command fails, the front end converts (%1)").arg(what);
                continue;
            }
            check(median(wallRatios) <= 2,
                  QStringLiteral("time %1 x today's, target <= 2").arg(median(wallRatios), 0, 'f', 2));
            if (a.likeness.measured && b.likeness.measured && gain < -0.005)
                check(false, QStringLiteral("PSNR %1 dB lower").arg(-gain, 0, 'f', 2));
            if (tunedAtABitRate(*r.preset) && QLatin1String(m.source->name) == QLatin1String("moving")) {
                movingGains.push_back(gain);
                check(gain >= 0.5 && b.kbits <= a.kbits * 1.005,
                      QStringLiteral("moving: %1 dB more at %2 of today's bit rate, target >= 0.5 dB at <= 1")
                          .arg(gain, 0, 'f', 2)
                          .arg(b.kbits / a.kbits, 0, 'f', 2));
            }
            if (tunedAtABitRate(*r.preset) && QLatin1String(m.source->name) == QLatin1String("still"))
                check(b.kbits <= 0.6 * a.kbits && gain >= -0.005,
                      QStringLiteral("still: %1 of today's bit rate at %2 dB, target <= 0.6 at >= 0")
                          .arg(b.kbits / a.kbits, 0, 'f', 2)
                          .arg(gain, 0, 'f', 2));
        }
        if (!r.syncFrontEnd.isEmpty()) {
            const bool inSync = std::all_of(r.syncFrontEnd.begin(), r.syncFrontEnd.end(),
                                            [](double ms) { return std::fabs(ms) <= 45; });
            verdicts << QStringLiteral("%1: lip sync %2 ms, target within +-45 (%3)")
                            .arg(inSync ? "met" : "MISSED", rangeText(r.syncFrontEnd), QLatin1String(r.preset->name));
            met = met && inSync;
        }
    }
    if (!movingGains.empty()) {
        double sum = 0;
        for (double gain : movingGains)
            sum += gain;
        const double average = sum / movingGains.size();
        verdicts << QStringLiteral("%1: moving source, mpeg4/xvid/h263 at a fixed rate: %2 dB more on average, "
                                   "target >= 1")
                        .arg(average >= 1 ? "met" : "MISSED")
                        .arg(average, 0, 'f', 2);
        met = met && average >= 1;
    }
    std::printf("\n");
    for (const QString &verdict : verdicts)
        std::printf("%s\n", qPrintable(verdict));
    std::printf("\n%s\n", met ? "every target met" : "not every target met");
    return 0;
}
