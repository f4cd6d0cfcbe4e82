// Every conversion preset, end to end: the converter AVC builds the command line from the preset
// and runs the real cnvrtWin32.dll of this build on short FLV clips of three picture sizes, two of
// them awkward; each result is then read back with ffprobe and compared with what the preset asks
// for (or its documented substitute), its duration with the source's.

#include "tools/EncoderProcess.h"
#include "tools/PresetConversions.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// What ffprobe finds in a file: format names and the first video and audio stream.
struct Probed
{
    QStringList formats;
    QMap<QString, QString> video; // codec_name, width, height, avg_frame_rate, display_aspect_ratio
    QMap<QString, QString> audio; // codec_name, sample_rate, channels
    double duration = 0; // the whole file's, in seconds
    bool opened = false;
};

// ffprobe for each path, side by side.
QList<Probed> probeAll(const QStringList &paths)
{
    std::vector<std::unique_ptr<QProcess>> probes;
    for (const QString &path : paths) {
        probes.push_back(std::make_unique<QProcess>());
        probes.back()->start(
            QStringLiteral("ffprobe"),
            {"-v", "error", "-show_entries",
             "format=format_name,duration:stream=codec_type,codec_name,width,height,avg_frame_rate,"
             "display_aspect_ratio,sample_rate,channels",
             "-of", "default=noprint_wrappers=0", path});
    }
    QList<Probed> results;
    for (const auto &ffprobe : probes) {
        Probed &result = results.emplace_back();
        if (!ffprobe->waitForFinished(30000) || ffprobe->exitCode() != 0)
            continue;
        result.opened = true;
        QMap<QString, QString> current;
        const QStringList lines =
            QString::fromUtf8(ffprobe->readAllStandardOutput()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line == QLatin1String("[/STREAM]")) {
                QMap<QString, QString> &slot =
                    current.value("codec_type") == "video" ? result.video : result.audio;
                if (slot.isEmpty()
                    && (current.value("codec_type") == "video" || current.value("codec_type") == "audio"))
                    slot = current;
                current.clear();
            } else if (line.startsWith(QLatin1String("format_name="))) {
                result.formats = line.section(QLatin1Char('='), 1).split(QLatin1Char(','));
            } else if (line.startsWith(QLatin1String("duration=")) && current.isEmpty()) {
                result.duration = line.section(QLatin1Char('='), 1).toDouble();
            } else if (line.contains(QLatin1Char('='))) {
                current.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
            }
        }
    }
    return results;
}

double frameRate(const QString &fraction)
{
    const QStringList parts = fraction.split(QLatin1Char('/'));
    if (parts.size() != 2 || parts[1].toDouble() == 0)
        return 0;
    return parts[0].toDouble() / parts[1].toDouble();
}

bool ffmpegHasEncoder(const QString &name)
{
    static const QString listing = [] {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-encoders"});
        ffmpeg.waitForFinished(30000);
        return QString::fromUtf8(ffmpeg.readAllStandardOutput());
    }();
    return listing.contains(
        QRegularExpression(QStringLiteral("\\s%1\\s").arg(QRegularExpression::escape(name))));
}

// The first source's size, and the rate and sound of every source (as makeClip makes them).
constexpr int SourceWidth = 160, SourceHeight = 120, SourceRate = 25, SourceChannels = 1,
              SourceSampleRate = 22050;

// What each preset should give. An empty video codec: no video stream at all. A zero means the
// source's value carries through.
struct Expected
{
    const char *preset;
    const char *format; // one of ffprobe's format names
    const char *videoCodec;
    int width, height;
    double fps;
    const char *audioCodec;
    int channels, sampleRate;
};

// clang-format off
const Expected ExpectedResults[] = {
    {"WAVE Sound (WAV)",               "wav",  "",           0,   0,   0,     "pcm_s16le", 2, 41000},
    {"MP3 Sound (MP3)",                "mp3",  "",           0,   0,   0,     "mp3",       2, 44100},
    // No AMR-NB encoder in Debian's ffmpeg: AAC, at the same rate and channels.
    {"3G2 (for Mobile)",               "3g2",  "mpeg4",      176, 144, 11,    "amr_nb|aac", 1, 8000},
    {"3GP (for Mobile)",               "3gp",  "h263",       176, 144, 11,    "amr_nb|aac", 1, 8000},
    {"Zune WMV",                       "asf",  "wmv2",       320, 240, 29.97, "mp3",       2, 48000},
    {"Zune MPEG-4 AVC",                "avi",  "h264",       320, 240, 29.97, "aac",       2, 48000},
    {"Zune MPEG-4 Video",              "avi",  "mpeg4",      320, 240, 29.97, "aac",       2, 48000},
    {"Sony PSP (PSP AVC)",             "avi",  "h264",       368, 208, 29.97, "aac",       2, 48000},
    {"Sony PSP (Minimal Size)",        "avi",  "mpeg4",      160, 112, 29.97, "aac",       2, 24000},
    {"Sony PSP (Excellent Quality)",   "avi",  "mpeg4",      368, 208, 29.97, "aac",       2, 24000},
    {"Sony PSP (Normal)",              "avi",  "mpeg4",      368, 208, 29.97, "aac",       2, 24000},
    {"QuickTime MOV",                  "mov",  "h264",       320, 240, 29.97, "aac",       2, 44100},
    {"RM (RealONE/RealPlayer)",        "rm",   "rv20",       0,   0,   0,     "ac3",       2, 44100},
    {"WMV(WindowsMedia-Best Quality)", "asf",  "wmv2",       0,   0,   0,     "wmav2",     2, 0},
    {"WMV(WindowsMedia-Compatible)",   "asf",  "wmv2",       0,   0,   0,     "wmav2",     2, 44100},
    {"MPEG (Best Quality)",            "mpeg", "mpeg1video", 0,   0,   29.97, "mp2",       2, 0},
    {"MPEG (Max Compatible)",          "mpeg", "mpeg1video", 0,   0,   29.97, "mp2",       2, 44100},
    {"iPOD Nano (MP3)",                "mp3",  "",           0,   0,   0,     "mp3",       0, 0},
    {"iPOD Mini (MP3)",                "mp3",  "",           0,   0,   0,     "mp3",       0, 0},
    {"iPOD Shuffle (MP3)",             "mp3",  "",           0,   0,   0,     "mp3",       0, 0},
    // MPEG-4 video under .mpg: an MPEG transport stream, which holds the AAC asked for.
    {"iPhone Video",                   "mpegts", "mpeg4",      320, 240, 0,     "aac",       2, 44100},
    {"iPOD Video2 (640x480) MPEG4",    "mpegts", "mpeg4",      640, 480, 0,     "aac",       2, 44100},
    {"iPOD Video (320x240) MPEG4",     "mpegts", "mpeg4",      320, 240, 0,     "aac",       2, 44100},
    {"AVI (MPEG4-XviD-Best Quality)",  "avi",  "mpeg4",      320, 240, 29.97, "mp3",       2, 0},
    {"AVI (MPEG4-XviD-Compatible)",    "avi",  "mpeg4",      320, 240, 29.97, "mp3",       2, 22050},
    {"AVI (MPEG4-DivX-Best Quality)",  "avi",  "mpeg4",      320, 240, 29.97, "mp3",       2, 0},
    {"AVI (MPEG4-DivX-Compatible)",    "avi",  "mpeg4",      320, 240, 29.97, "mp3",       2, 22050},
};
// clang-format on

// The sources: one second of each size at 25 frames a second, with a mono 22050 Hz tone. Two sizes
// are awkward: neither side of 426x240 and 400x226 is a multiple of 4 (and 226 not of 8).
const QSize SourceSizes[] = {{SourceWidth, SourceHeight}, {426, 240}, {400, 226}};

// Presets that keep the source's size with an encoder that takes only some sizes: the result's sides
// are the multiples of this next to the source's.
int sideMultipleFor(const QString &preset)
{
    return preset == QLatin1String("RM (RealONE/RealPlayer)") ? 4 : 1;
}

// How far a result's duration may lie from its source's: the last frame at the presets' lowest
// rate (11 a second), the last audio frame at their lowest sample rate, the containers' rounding.
// Measured on these sources: from 0.005 s shorter (MPEG) to 0.13 s longer (3GP, 3G2).
constexpr double DurationTolerance = 0.25;

class EncoderPresets : public ::testing::TestWithParam<int>
{
public:
    static void SetUpTestSuite()
    {
        s_app = std::make_unique<EncoderAppFolder>();
        ASSERT_TRUE(s_app->installed());
        for (const QSize &size : SourceSizes) {
            const QString name = QStringLiteral("clip%1x%2.flv").arg(size.width()).arg(size.height());
            const QString source = s_app->downloads() + name;
            ASSERT_EQ(makeClip(s_app->path() + QStringLiteral("/Downloads"), name, QStringLiteral("1"), true,
                               QStringLiteral("%1x%2").arg(size.width()).arg(size.height())),
                      source);
            const Probed probed = probeAll({source}).front();
            ASSERT_TRUE(probed.opened && probed.duration > 0);
            s_sources.append({source, size, probed.duration});
        }
    }

    static void TearDownTestSuite()
    {
        s_app.reset();
        s_sources.clear();
    }

protected:
    struct Source
    {
        QString path;
        QSize size;
        double duration;
    };
    static std::unique_ptr<EncoderAppFolder> s_app;
    static QList<Source> s_sources;
};

std::unique_ptr<EncoderAppFolder> EncoderPresets::s_app;
QList<EncoderPresets::Source> EncoderPresets::s_sources;

TEST(EncoderPresetTable, EveryPresetHasAnExpectedResult)
{
    const auto presets = conversionPresets();
    ASSERT_EQ(presets.size(), std::size(ExpectedResults));
    for (std::size_t i = 0; i < presets.size(); ++i)
        EXPECT_STREQ(presets[i].name, ExpectedResults[i].preset);
}

TEST_P(EncoderPresets, ConvertsEverySourceToWhatThePresetAsksFor)
{
    ASSERT_EQ(s_sources.size(), int(std::size(SourceSizes)));
    const Expected &expected = ExpectedResults[GetParam()];
    const QString name = QString::fromLatin1(expected.preset);
    const ConversionPreset *preset = findConversionPreset(name);
    ASSERT_NE(preset, nullptr);

    // The sources are converted side by side, each by a converter of its own.
    std::vector<PresetConversion> conversions;
    for (const Source &source : s_sources)
        conversions.push_back(presetConversion(name, source.path));
    ASSERT_TRUE(runPresetConversions(conversions, conversions.size()));

    QStringList dests;
    for (const PresetConversion &conversion : conversions)
        dests.append(conversion.dest);
    const QList<Probed> results = probeAll(dests);
    for (int i = 0; i < s_sources.size(); ++i) {
        const Source &source = s_sources[i];
        const PresetConversion &conversion = conversions[i];
        SCOPED_TRACE(QStringLiteral("%1x%2: %3")
                         .arg(source.size.width())
                         .arg(source.size.height())
                         .arg(conversion.commandLine)
                         .toStdString());
        EXPECT_TRUE(conversion.errors.isEmpty()) << conversion.errors.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(QFileInfo(conversion.dest).size() > 0);
        const Probed &result = results[i];
        ASSERT_TRUE(result.opened);
        EXPECT_TRUE(result.formats.contains(QString::fromLatin1(expected.format)))
            << result.formats.join(',').toStdString();
        // Whole: as long as the source, within the presets' rounding.
        EXPECT_NEAR(result.duration, source.duration, DurationTolerance);

        if (*expected.videoCodec == '\0') {
            EXPECT_TRUE(result.video.isEmpty()) << result.video.value("codec_name").toStdString();
        } else {
            ASSERT_FALSE(result.video.isEmpty());
            EXPECT_EQ(result.video.value("codec_name"), QString::fromLatin1(expected.videoCodec));
            const int width = result.video.value("width").toInt(),
                      height = result.video.value("height").toInt();
            if (expected.width) {
                EXPECT_EQ(width, expected.width);
                EXPECT_EQ(height, expected.height);
            } else {
                // The source's size, or the nearest one the encoder takes.
                const int m = sideMultipleFor(name);
                EXPECT_TRUE(width % m == 0 && std::abs(width - source.size.width()) < m) << width;
                EXPECT_TRUE(height % m == 0 && std::abs(height - source.size.height()) < m) << height;
            }
            // The rate as the frames show it: ffprobe 7.1 guesses r_frame_rate of an MPEG-1 program
            // stream at twice its frames' rate.
            EXPECT_NEAR(frameRate(result.video.value("avg_frame_rate")),
                        expected.fps ? expected.fps : SourceRate, 0.01)
                << result.video.value("avg_frame_rate").toStdString();
            if (preset->VideoAspectRatio) {
                EXPECT_EQ(result.video.value("display_aspect_ratio"),
                          QLatin1String(preset->VideoAspectRatio));
            }
        }

        ASSERT_FALSE(result.audio.isEmpty());
        const QStringList codecs = QString::fromLatin1(expected.audioCodec).split(QLatin1Char('|'));
        // Where the preset's codec has an encoder here it is used; the substitute only stands in for a
        // missing one.
        const QString wanted = codecs.size() > 1 && ffmpegHasEncoder(QStringLiteral("libopencore_amrnb"))
            ? codecs[0]
            : codecs.last();
        EXPECT_EQ(result.audio.value("codec_name"), wanted);
        EXPECT_EQ(result.audio.value("channels").toInt(),
                  expected.channels ? expected.channels : SourceChannels);
        EXPECT_EQ(result.audio.value("sample_rate").toInt(),
                  expected.sampleRate ? expected.sampleRate : SourceSampleRate);
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, EncoderPresets, ::testing::Range(0, int(std::size(ExpectedResults))),
    [](const ::testing::TestParamInfo<int> &info) {
        QString name = QString::fromLatin1(ExpectedResults[info.param].preset);
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
        while (name.endsWith(QLatin1Char('_')))
            name.chop(1);
        return QStringLiteral("%1_%2").arg(info.param + 1, 2, 10, QLatin1Char('0')).arg(name).toStdString();
    });

} // namespace
