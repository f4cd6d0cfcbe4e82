// Every preset's file played by players that do not read it with ffmpeg's demuxers: GStreamer
// decodes each one to its end (both streams, no error), at the frame rate it reads, as long as the
// source, in lip sync by GStreamer's own timing and with the picture at the source's shape, for a
// wide source whose pixel aspect is not stated, a 4:3 interlaced one and one at 29.97 frames a
// second; sources of four shapes, their pixel aspect stated and not, keep their shape in every kind
// of frame; VLC plays the MPEG presets' files; MP3 readers read each MP3 preset's true duration.
// The conversions run once through the converter's presets and the real cnvrtWin32.dll, and every
// check reads them.

#include "tools/MediaReading.h"
#include "tools/PlayerReading.h"
#include "tools/PresetConversions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double ClipSeconds = 3.2;
// Flashes and beeps at phases that fall differently on the presets' frame rates.
constexpr double FlashTimes[] = {0.52, 1.28, 2.08};

struct Source
{
    QString name;
    QString path;
    double aspect; // the display aspect of its pictures
};

// A grey picture (lit, so that its area shows against black bars) flashing white with a beep.
QString flashesAndBeeps(bool picture)
{
    QString spans;
    for (double at : FlashTimes)
        spans += (spans.isEmpty() ? QString() : QStringLiteral("+"))
            + QStringLiteral("between(%2,%1,%1+0.199)").arg(at).arg(picture ? QStringLiteral("T") : QStringLiteral("t"));
    return spans;
}

bool makeClip(const QString &path, const QString &size, const QString &rate, const QStringList &videoOptions,
              const QString &sar = QString(), bool sound = true, double seconds = ClipSeconds)
{
    QString picture = QStringLiteral("color=c=black:s=%1:r=%2:d=%3,format=yuv420p,geq=lum='if(%4,235,110)':cb=128:cr=128")
                          .arg(size, rate)
                          .arg(seconds)
                          .arg(flashesAndBeeps(true));
    if (!sar.isEmpty())
        picture += QStringLiteral(",setsar=") + sar;
    QStringList args {"-f", "lavfi", "-i", picture};
    if (sound)
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("aevalsrc='if(%1,0.5*sin(2*PI*1000*t),0)|if(%1,0.5*sin(2*PI*1000*t),0)':s=44100:d=%2")
                    .arg(flashesAndBeeps(false))
                    .arg(seconds);
    args << videoOptions;
    if (sound)
        args << "-c:a" << "libmp3lame" << "-b:a" << "96k";
    args << path;
    return media::makeWithFfmpeg(args);
}

QStringList allPresetNames()
{
    QStringList names;
    for (const ConversionPreset &preset : conversionPresets())
        names << QString::fromLatin1(preset.name);
    return names;
}

bool isSoundOnly(const PresetConversion &c)
{
    const QString extension = QString::fromLatin1(c.preset->extension);
    return extension == QLatin1String(".mp3") || extension == QLatin1String(".wav");
}

class EncoderPlayers : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (!players::gstreamerPresent())
            return;
        s_app = std::make_unique<EncoderAppFolder>();
        ASSERT_TRUE(s_app->installed());
        const QString dir = s_app->downloads() + QStringLiteral("/sources/");
        ASSERT_TRUE(QDir().mkpath(dir));
        // A download as flv1 downloads are: 16:9 in 854x480, no pixel aspect stated.
        s_sources.push_back({QStringLiteral("wide unstated"), dir + QStringLiteral("wide.flv"), 854.0 / 480});
        ASSERT_TRUE(makeClip(s_sources.back().path, QStringLiteral("854x480"), QStringLiteral("25"),
                             {"-c:v", "flv", "-q:v", "3"}));
        // 4:3, interlaced top field first and marked so (as ffmpeg's H.264 decoder marks it).
        s_sources.push_back({QStringLiteral("4:3 interlaced"), dir + QStringLiteral("interlaced.flv"), 4.0 / 3});
        ASSERT_TRUE(makeClip(s_sources.back().path, QStringLiteral("640x480"), QStringLiteral("25"),
                             {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme",
                              "-x264-params", "tff=1"}));
        s_sources.push_back({QStringLiteral("29.97 fps"), dir + QStringLiteral("ntsc.flv"), 640.0 / 360});
        ASSERT_TRUE(makeClip(s_sources.back().path, QStringLiteral("640x360"), QStringLiteral("30000/1001"),
                             {"-c:v", "flv", "-q:v", "3"}));

        for (const Source &source : s_sources) {
            for (const QString &preset : allPresetNames()) {
                PresetConversion probe = presetConversion(preset, source.path);
                if (!probe.preset)
                    continue;
                if (isSoundOnly(probe) && &source != &s_sources.front())
                    continue; // the sound is the same in every source
                const QString copy = folderFor() + QFileInfo(source.path).fileName();
                ASSERT_TRUE(QFile::copy(source.path, copy));
                s_conversions.push_back(presetConversion(preset, copy));
                s_sourceOf.push_back(&source - s_sources.data());
            }
        }
        ASSERT_TRUE(runPresetConversions(s_conversions, 3));
    }

    static void TearDownTestSuite()
    {
        s_conversions.clear();
        s_sourceOf.clear();
        s_sources.clear();
        s_readings.clear();
        s_app.reset();
    }

protected:
    void SetUp() override
    {
        if (!players::gstreamerPresent())
            GTEST_SKIP() << "GStreamer (gst-launch-1.0) is not installed: scripts/setup installs it";
    }

    static QString folderFor()
    {
        const QString folder = s_app->downloads() + QStringLiteral("/") + QString::number(++s_folders);
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder + QLatin1Char('/');
    }

    // Each conversion as GStreamer read it, read once for all the checks.
    static const players::GstReading &reading(std::size_t i)
    {
        if (s_readings.empty()) {
            QTemporaryDir work;
            for (const PresetConversion &c : s_conversions) {
                const bool video = !isSoundOnly(c);
                s_readings.push_back(c.succeeded() ? players::readWithGstreamer(c.dest, video, true, work.path())
                                                   : players::GstReading());
            }
        }
        return s_readings[i];
    }

    static std::string what(std::size_t i)
    {
        return std::string(s_conversions[i].preset->name) + " from the "
            + s_sources[s_sourceOf[i]].name.toStdString() + " source";
    }

    static std::unique_ptr<EncoderAppFolder> s_app;
    static std::vector<Source> s_sources;
    static std::vector<PresetConversion> s_conversions;
    static std::vector<std::size_t> s_sourceOf;
    static std::vector<players::GstReading> s_readings;
    static int s_folders;
};

std::unique_ptr<EncoderAppFolder> EncoderPlayers::s_app;
std::vector<Source> EncoderPlayers::s_sources;
std::vector<PresetConversion> EncoderPlayers::s_conversions;
std::vector<std::size_t> EncoderPlayers::s_sourceOf;
std::vector<players::GstReading> EncoderPlayers::s_readings;
int EncoderPlayers::s_folders = 0;

// To its end with no error, both streams there, read by GStreamer's own demuxers (not gst-libav's
// avdemux_*).
TEST_F(EncoderPlayers, EveryPresetsFileDecodesToItsEndInGstreamer)
{
    ASSERT_FALSE(s_conversions.empty());
    for (std::size_t i = 0; i < s_conversions.size(); ++i) {
        SCOPED_TRACE(what(i));
        const PresetConversion &c = s_conversions[i];
        ASSERT_TRUE(c.succeeded()) << c.errors.join(' ').toStdString();
        const players::GstReading &r = reading(i);
        EXPECT_TRUE(r.ran) << r.errors.toStdString();
        EXPECT_TRUE(r.errors.isEmpty()) << r.errors.toStdString();
        EXPECT_TRUE(r.hasSound());
        EXPECT_EQ(r.hasVideo(), !isSoundOnly(c));
        const bool ownDemuxer = std::none_of(r.elements.begin(), r.elements.end(), [](const QString &element) {
            return element.startsWith(QLatin1String("avdemux"));
        });
        EXPECT_TRUE(ownDemuxer) << r.elements.join(' ').toStdString();
    }
}

// The frame rate GStreamer reads (stated in the caps, else shown by the pictures' times) is the one
// the pictures keep, and both streams last as long as the source, within 0.25 s.
TEST_F(EncoderPlayers, FrameRateAndDurationAsGstreamerTimesThem)
{
    for (std::size_t i = 0; i < s_conversions.size(); ++i) {
        SCOPED_TRACE(what(i));
        const players::GstReading &r = reading(i);
        if (!r.ran)
            continue; // said by the test above
        EXPECT_NEAR(r.soundEnd, ClipSeconds, 0.25);
        if (isSoundOnly(s_conversions[i]))
            continue;
        EXPECT_NEAR(r.videoEnd(), ClipSeconds, 0.25);
        const double timed = r.timedRate();
        ASSERT_GT(timed, 0);
        if (r.statedRate > 0)
            EXPECT_NEAR(r.statedRate, timed, timed * 0.002) << "the caps state " << r.statedRate;
        // Every picture where its rate puts it: none dropped, none doubled.
        EXPECT_NEAR(double(r.frameTimes.size()), (r.videoEnd() - r.frameTimes.front()) * timed, 1.5);
    }
}

// Each flash within 45 ms of its beep, by the times GStreamer gives the pictures and the sound.
TEST_F(EncoderPlayers, LipSyncByGstreamersTiming)
{
    for (std::size_t i = 0; i < s_conversions.size(); ++i) {
        SCOPED_TRACE(what(i));
        const players::GstReading &r = reading(i);
        if (!r.ran || isSoundOnly(s_conversions[i]))
            continue;
        const QList<double> flashes = r.flashes();
        EXPECT_EQ(flashes.size(), qsizetype(std::size(FlashTimes)));
        for (double offset : players::lipSyncMs(flashes, r.soundStarts))
            EXPECT_LE(std::fabs(offset), 45.0) << "the picture " << offset << " ms after the sound";
    }
}

// The lit part of the picture, at the pixel aspect GStreamer reads, has the source's shape.
TEST_F(EncoderPlayers, ThePictureKeepsTheSourcesShape)
{
    for (std::size_t i = 0; i < s_conversions.size(); ++i) {
        SCOPED_TRACE(what(i));
        const players::GstReading &r = reading(i);
        if (!r.ran || isSoundOnly(s_conversions[i]) || r.litAreas.isEmpty())
            continue;
        const QRect lit = r.litAreas.front();
        ASSERT_FALSE(lit.isEmpty());
        const double shown = double(lit.width()) / lit.height() * r.pixelAspect;
        const double wanted = s_sources[s_sourceOf[i]].aspect;
        EXPECT_NEAR(shown / wanted, 1.0, 0.06) << lit.width() << "x" << lit.height() << " lit of " << r.width
                                               << "x" << r.height << ", pixel aspect " << r.pixelAspect;
    }
}

// VLC plays the MPEG presets' files with MPEG-4 video to their end and shows their pictures; the
// demuxer it uses is the one of an MPEG transport stream.
TEST_F(EncoderPlayers, VlcPlaysTheMpegPresetsFiles)
{
    if (!players::vlcPresent())
        GTEST_SKIP() << "VLC (cvlc) is not installed";
    const QStringList mpegFour {QStringLiteral("iPhone Video"), QStringLiteral("iPOD Video2 (640x480) MPEG4"),
                                QStringLiteral("iPOD Video (320x240) MPEG4")};
    int played = 0;
    for (std::size_t i = 0; i < s_conversions.size(); ++i) {
        if (s_sourceOf[i] != 0 || !mpegFour.contains(QString::fromLatin1(s_conversions[i].preset->name)))
            continue;
        SCOPED_TRACE(what(i));
        QTemporaryDir work;
        const std::optional<players::VlcReading> vlc = players::playWithVlc(s_conversions[i].dest, work.path());
        if (!vlc)
            GTEST_SKIP() << "VLC cannot run here (as root without setpriv)";
        EXPECT_TRUE(vlc->ran);
        EXPECT_EQ(vlc->demuxer.toStdString(), "ts");
        EXPECT_TRUE(vlc->showedPicture) << vlc->decoders.join(' ').toStdString();
        EXPECT_TRUE(vlc->errors.isEmpty()) << vlc->errors.join('\n').toStdString();
        ++played;
    }
    EXPECT_EQ(played, mpegFour.size());
}

// mp3val finds nothing wrong with each MP3 preset's file, and eyeD3 reads its true duration (the
// Info frame's bit rate is the stream's).
TEST_F(EncoderPlayers, MpThreeReadersReadTheTrueDuration)
{
    const bool mp3val = !QStandardPaths::findExecutable(QStringLiteral("mp3val")).isEmpty();
    const bool eyed3 = !QStandardPaths::findExecutable(QStringLiteral("eyeD3")).isEmpty();
    if (!mp3val || !eyed3)
        GTEST_SKIP() << "mp3val and eyeD3 are not installed: scripts/setup installs them";
    int read = 0;
    for (const PresetConversion &c : s_conversions) {
        if (QString::fromLatin1(c.preset->extension) != QLatin1String(".mp3"))
            continue;
        SCOPED_TRACE(c.preset->name);
        const QString checked = QString::fromUtf8(media::toolOutput(QStringLiteral("mp3val"), {c.dest}));
        EXPECT_FALSE(checked.contains(QLatin1String("WARNING"))) << checked.toStdString();
        const QString info = QString::fromUtf8(media::toolOutput(QStringLiteral("eyeD3"), {"--no-color", c.dest}));
        static const QRegularExpression time(QStringLiteral("Time: (\\d+):(\\d+)"));
        const QRegularExpressionMatch m = time.match(info);
        ASSERT_TRUE(m.hasMatch()) << info.toStdString();
        EXPECT_EQ(m.captured(1).toInt() * 60 + m.captured(2).toInt(), int(ClipSeconds)) << info.toStdString();
        static const QRegularExpression bitrate(QStringLiteral("(\\d+) kb/s"));
        const QRegularExpressionMatch b = bitrate.match(info);
        ASSERT_TRUE(b.hasMatch()) << info.toStdString();
        EXPECT_EQ(b.captured(1).toInt(), 128) << info.toStdString();
        ++read;
    }
    EXPECT_EQ(read, 4); // MP3 Sound and the three iPOD presets
}

// Sources of four shapes, with their pixel aspect stated (in a container and a codec that state it)
// and not: in every kind of frame (one the preset fixes, one that keeps the source's size) the lit
// picture has the source's display aspect, and the pixels GStreamer shows are square.
TEST(EncoderPictureShapes, EveryShapeKeepsItsDisplayAspect)
{
    if (!players::gstreamerPresent())
        GTEST_SKIP() << "GStreamer (gst-launch-1.0) is not installed: scripts/setup installs it";
    EncoderAppFolder app;
    ASSERT_TRUE(app.installed());
    struct Shape
    {
        const char *name;
        const char *size;
        const char *sar; // empty: not stated (flv1 in FLV)
        double aspect;
    };
    const Shape shapes[] = {
        {"16:9 unstated", "854x480", "", 854.0 / 480},
        {"4:3 unstated", "640x480", "", 4.0 / 3},
        {"2.39:1 unstated", "860x360", "", 860.0 / 360},
        {"9:16 unstated", "270x480", "", 270.0 / 480},
        {"16:9 stated", "640x480", "4/3", 16.0 / 9},
        {"4:3 stated", "480x480", "4/3", 4.0 / 3},
        {"2.39:1 stated", "720x480", "239/150", 2.39},
        {"9:16 stated", "360x480", "3/4", 9.0 / 16},
    };
    const QStringList presets {QStringLiteral("iPOD Video (320x240) MPEG4"), QStringLiteral("Sony PSP (Normal)"),
                               QStringLiteral("3GP (for Mobile)"), QStringLiteral("Zune MPEG-4 AVC"),
                               QStringLiteral("WMV(WindowsMedia-Compatible)"), QStringLiteral("MPEG (Max Compatible)"),
                               QStringLiteral("RM (RealONE/RealPlayer)")};
    std::vector<PresetConversion> conversions;
    std::vector<const Shape *> shapeOf;
    int folders = 0;
    for (const Shape &shape : shapes) {
        const QString folder = app.downloads() + QStringLiteral("/shape") + QString::number(folders++);
        ASSERT_TRUE(QDir().mkpath(folder));
        const bool stated = *shape.sar != '\0';
        const QString clip = folder + (stated ? QStringLiteral("/clip.mkv") : QStringLiteral("/clip.flv"));
        const QStringList codec = stated ? QStringList {"-c:v", "mpeg4", "-q:v", "3"} : QStringList {"-c:v", "flv", "-q:v", "3"};
        ASSERT_TRUE(makeClip(clip, QString::fromLatin1(shape.size), QStringLiteral("25"), codec,
                             QString::fromLatin1(shape.sar), false, 0.6));
        for (const QString &preset : presets) {
            const QString own = app.downloads() + QStringLiteral("/shape") + QString::number(folders++);
            ASSERT_TRUE(QDir().mkpath(own));
            const QString copy = own + QLatin1Char('/') + QFileInfo(clip).fileName();
            ASSERT_TRUE(QFile::copy(clip, copy));
            conversions.push_back(presetConversion(preset, copy));
            shapeOf.push_back(&shape);
        }
    }
    ASSERT_TRUE(runPresetConversions(conversions, 3));
    QTemporaryDir work;
    for (std::size_t i = 0; i < conversions.size(); ++i) {
        SCOPED_TRACE(std::string(conversions[i].preset->name) + " from the " + shapeOf[i]->name + " source");
        if (!conversions[i].succeeded()) {
            ADD_FAILURE() << conversions[i].errors.join(' ').toStdString();
            continue;
        }
        const players::GstReading r = players::readWithGstreamer(conversions[i].dest, true, false, work.path());
        if (!r.ran || r.litAreas.isEmpty()) {
            ADD_FAILURE() << "GStreamer read no picture: " << r.errors.toStdString();
            continue;
        }
        const QRect lit = r.litAreas.front();
        EXPECT_DOUBLE_EQ(r.pixelAspect, 1.0);
        const double shown = double(lit.width()) / lit.height() * r.pixelAspect;
        EXPECT_NEAR(shown / shapeOf[i]->aspect, 1.0, 0.06)
            << lit.width() << "x" << lit.height() << " lit of " << r.width << "x" << r.height;
    }
}

} // namespace
