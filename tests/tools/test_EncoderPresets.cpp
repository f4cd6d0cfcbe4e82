// Every conversion preset, end to end: the converter AVC builds the command line from the preset
// and runs the real cnvrtWin32.dll of this build on a short FLV clip; the result is then read back
// with ffprobe and compared with what the preset asks for (or its documented substitute).

#include "conversion/ConversionPresets.h"
#include "converter/AVC.h"
#include "support/TempAppFolder.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest/QTest>

#include <cmath>
#include <memory>

namespace {

// What ffprobe finds in a file: format names and the first video and audio stream.
struct Probed
{
    QStringList formats;
    QMap<QString, QString> video; // codec_name, width, height, r_frame_rate
    QMap<QString, QString> audio; // codec_name, sample_rate, channels
    bool opened = false;
};

Probed probe(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-show_entries",
         "format=format_name:stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels",
         "-of", "default=noprint_wrappers=0", path});
    Probed result;
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return result;
    result.opened = true;
    QMap<QString, QString> current;
    const QStringList lines = QString::fromUtf8(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'));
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
        } else if (line.contains(QLatin1Char('='))) {
            current.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        }
    }
    return result;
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

// The source clip: 1 s of 160x120 at 25 frames a second, with a mono 22050 Hz tone.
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
    // An MPEG program stream cannot hold AAC: MPEG audio layer 2 instead.
    {"iPhone Video",                   "mpeg", "mpeg4",      320, 240, 0,     "mp2",       2, 44100},
    {"iPOD Video2 (640x480) MPEG4",    "mpeg", "mpeg4",      640, 480, 0,     "mp2",       2, 44100},
    {"iPOD Video (320x240) MPEG4",     "mpeg", "mpeg4",      320, 240, 0,     "mp2",       2, 44100},
    {"AVI (MPEG4-XviD-Best Quality)",  "avi",  "mpeg4",      320, 240, 29.97, "mp3",       2, 0},
    {"AVI (MPEG4-XviD-Compatible)",    "avi",  "mpeg4",      320, 240, 29.97, "mp3",       2, 22050},
    {"AVI (MPEG4-DivX-Best Quality)",  "avi",  "mpeg4",      320, 240, 29.97, "mp3",       2, 0},
    {"AVI (MPEG4-DivX-Compatible)",    "avi",  "mpeg4",      320, 240, 29.97, "mp3",       2, 22050},
};
// clang-format on

class EncoderPresets : public ::testing::TestWithParam<int>
{
public:
    static void SetUpTestSuite()
    {
        s_app = std::make_unique<TempAppFolder>();
        ASSERT_TRUE(s_app->installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")));
        s_source = s_app->downloads() + QStringLiteral("clip.flv");
        const int made = QProcess::execute(
            QStringLiteral("ffmpeg"),
            {"-hide_banner",
             "-loglevel",
             "error",
             "-nostdin",
             "-y",
             "-f",
             "lavfi",
             "-i",
             QStringLiteral("testsrc=size=%1x%2:rate=%3:duration=1")
                 .arg(SourceWidth)
                 .arg(SourceHeight)
                 .arg(SourceRate),
             "-f",
             "lavfi",
             "-i",
             QStringLiteral("sine=frequency=440:sample_rate=%1:duration=1").arg(SourceSampleRate),
             "-ac",
             QString::number(SourceChannels),
             "-pix_fmt",
             "yuv420p",
             "-c:v",
             "flv",
             "-c:a",
             "libmp3lame",
             "-f",
             "flv",
             s_source});
        ASSERT_EQ(made, 0);
    }

    static void TearDownTestSuite() { s_app.reset(); }

protected:
    static std::unique_ptr<TempAppFolder> s_app;
    static QString s_source;
};

std::unique_ptr<TempAppFolder> EncoderPresets::s_app;
QString EncoderPresets::s_source;

TEST(EncoderPresetTable, EveryPresetHasAnExpectedResult)
{
    const auto presets = conversionPresets();
    ASSERT_EQ(presets.size(), std::size(ExpectedResults));
    for (std::size_t i = 0; i < presets.size(); ++i)
        EXPECT_STREQ(presets[i].name, ExpectedResults[i].preset);
}

TEST_P(EncoderPresets, ConvertsToWhatThePresetAsksFor)
{
    ASSERT_FALSE(s_source.isEmpty());
    const Expected &expected = ExpectedResults[GetParam()];
    const ConversionPreset *preset = findConversionPreset(QString::fromLatin1(expected.preset));
    ASSERT_NE(preset, nullptr);

    QString dest = s_source;
    dest.replace(QStringLiteral(".flv"), QString::fromLatin1(preset->extension));
    QFile::remove(dest);

    QTimer timer; // the conversion window's timer
    AVC avc(&timer);
    bool complete = false;
    QStringList errors;
    QString commandLine;
    QObject::connect(&avc, &AVC::Complete, [&] { complete = true; });
    QObject::connect(&avc, &AVC::ErrorEvent, [&](const QString &message) { errors << message; });
    QObject::connect(&avc, &AVC::commandLineBuilt, [&](const QString &line) { commandLine = line; });
    applyConversionPreset(*preset, avc);
    avc.SourceFile(s_source);
    avc.DestFile(dest);
    avc.ConvertMedia(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return complete; }, 90000)) << commandLine.toStdString();
    SCOPED_TRACE(commandLine.toStdString());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(QFileInfo(dest).size() > 0);
    const Probed result = probe(dest);
    ASSERT_TRUE(result.opened);
    EXPECT_TRUE(result.formats.contains(QString::fromLatin1(expected.format)))
        << result.formats.join(',').toStdString();

    if (*expected.videoCodec == '\0') {
        EXPECT_TRUE(result.video.isEmpty()) << result.video.value("codec_name").toStdString();
    } else {
        ASSERT_FALSE(result.video.isEmpty());
        EXPECT_EQ(result.video.value("codec_name"), QString::fromLatin1(expected.videoCodec));
        EXPECT_EQ(result.video.value("width").toInt(), expected.width ? expected.width : SourceWidth);
        EXPECT_EQ(result.video.value("height").toInt(), expected.height ? expected.height : SourceHeight);
        EXPECT_NEAR(frameRate(result.video.value("r_frame_rate")), expected.fps ? expected.fps : SourceRate,
                    0.01)
            << result.video.value("r_frame_rate").toStdString();
    }

    ASSERT_FALSE(result.audio.isEmpty());
    const QStringList codecs = QString::fromLatin1(expected.audioCodec).split(QLatin1Char('|'));
    // Where the preset's codec has an encoder here it is used; the substitute only stands in for a missing
    // one.
    const QString wanted = codecs.size() > 1 && ffmpegHasEncoder(QStringLiteral("libopencore_amrnb"))
        ? codecs[0]
        : codecs.last();
    EXPECT_EQ(result.audio.value("codec_name"), wanted);
    EXPECT_EQ(result.audio.value("channels").toInt(), expected.channels ? expected.channels : SourceChannels);
    EXPECT_EQ(result.audio.value("sample_rate").toInt(),
              expected.sampleRate ? expected.sampleRate : SourceSampleRate);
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
