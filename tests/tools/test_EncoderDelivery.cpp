// What a converted file brings to the device that plays it, for every preset, through the converter
// and the real cnvrtWin32.dll: the picture in time with its sound, the video's title (the download's
// name) and the source's other tags, the FourCC its name promises, ID3v2.3 in MP3s. One short clip of
// the test's own, with white flashes that coincide with beeps, is converted with each preset once.

#include "tools/EncoderProcess.h"
#include "tools/MediaReading.h"
#include "tools/PresetConversions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The download's name: the video's title, with non-ASCII letters and both kinds of quotes.
const QString Title = QStringLiteral("Grüße \"Déjà vu\" l'été — 東京");

// Where the clip (25 frames a second) flashes white for 0.2 s while a 1 kHz tone sounds: at three
// phases against the presets' frame rates of 11, 25 and 29.97 a second.
const double Flashes[] = {0.4, 1.04, 1.68};
constexpr double ClipSeconds = 2.1;

// The longest the picture may stand before or after its sound.
constexpr double LipSyncMs = 45;

QString flashesAndBeepsClip(const QString &path)
{
    QString bright, loud;
    for (double at : Flashes) {
        const QString span = QStringLiteral("between(%2,%1,%1+0.199)").arg(at);
        bright += (bright.isEmpty() ? QString() : QStringLiteral("+")) + span.arg(QStringLiteral("T"));
        loud += (loud.isEmpty() ? QString() : QStringLiteral("+")) + span.arg(QStringLiteral("t"));
    }
    // As the downloads are: FLV video with MP3 sound, and tags of the source's own.
    const bool made = media::makeWithFfmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("color=c=black:s=160x120:r=25:d=%1,format=yuv420p,geq=lum='if(%2,235,16)':cb=128:cr=128")
             .arg(ClipSeconds)
             .arg(bright),
         "-f", "lavfi", "-i",
         QStringLiteral("aevalsrc='if(%1,0.5*sin(2*PI*1000*t),0)':s=22050:d=%2").arg(loud).arg(ClipSeconds),
         "-c:v", "flv", "-q:v", "3", "-c:a", "libmp3lame", "-b:a", "64k", "-metadata", "artist=Some Artist",
         "-metadata", "comment=a comment", "-f", "flv", path});
    return made ? path : QString();
}

class EncoderDelivery : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        s_app = std::make_unique<EncoderAppFolder>();
        ASSERT_TRUE(s_app->installed());
        s_source = flashesAndBeepsClip(s_app->downloads() + Title + QStringLiteral(".flv"));
        ASSERT_FALSE(s_source.isEmpty());
        // Each preset converts a copy in a folder of its own, so that presets of one extension do not
        // write the same file.
        int n = 0;
        for (const ConversionPreset &preset : conversionPresets()) {
            const QString folder = s_app->downloads() + QString::number(++n);
            ASSERT_TRUE(QDir().mkdir(folder));
            const QString copy = folder + QLatin1Char('/') + Title + QStringLiteral(".flv");
            ASSERT_TRUE(QFile::copy(s_source, copy));
            s_conversions.push_back(presetConversion(QString::fromLatin1(preset.name), copy));
        }
        ASSERT_TRUE(runPresetConversions(s_conversions, 3));
    }

    static void TearDownTestSuite()
    {
        s_conversions.clear();
        s_app.reset();
    }

protected:
    void SetUp() override { ASSERT_FALSE(s_conversions.empty()); }

    static const PresetConversion &converted(const QString &preset)
    {
        const auto it = std::find_if(s_conversions.begin(), s_conversions.end(), [&](const PresetConversion &c) {
            return QLatin1String(c.preset->name) == preset;
        });
        EXPECT_NE(it, s_conversions.end()) << preset.toStdString();
        return *it;
    }

    static std::unique_ptr<EncoderAppFolder> s_app;
    static QString s_source;
    static std::vector<PresetConversion> s_conversions;
};

std::unique_ptr<EncoderAppFolder> EncoderDelivery::s_app;
QString EncoderDelivery::s_source;
std::vector<PresetConversion> EncoderDelivery::s_conversions;

TEST_F(EncoderDelivery, EveryPresetConverts)
{
    for (const PresetConversion &c : s_conversions) {
        SCOPED_TRACE(c.preset->name);
        EXPECT_TRUE(c.succeeded()) << c.errors.join(QLatin1Char('\n')).toStdString() << "\n"
                                   << c.commandLine.toStdString();
    }
}

// Each flash shows within 45 ms of its beep, as it does in the source.
TEST_F(EncoderDelivery, ThePictureKeepsToItsSound)
{
    const QList<double> inSource = media::lipSyncMs(media::readFlashesAndBeeps(s_source));
    ASSERT_EQ(inSource.size(), int(std::size(Flashes)));
    for (double ms : inSource)
        ASSERT_LE(std::fabs(ms), 5) << "the source itself";
    for (const QString &name : videoPresetNames()) {
        SCOPED_TRACE(name.toStdString());
        const PresetConversion &c = converted(name);
        ASSERT_TRUE(c.succeeded());
        const media::FlashesAndBeeps reading = media::readFlashesAndBeeps(c.dest);
        const QList<double> offsets = media::lipSyncMs(reading);
        QString shown;
        for (double ms : offsets)
            shown += QStringLiteral(" %1").arg(ms, 0, 'f', 0);
        ASSERT_EQ(offsets.size(), int(std::size(Flashes))) << "flashes at" << shown.toStdString();
        for (double ms : offsets)
            EXPECT_LE(std::fabs(ms), LipSyncMs) << "picture after sound, ms:" << shown.toStdString();
    }
}

// The title is the download's name in every container that has a place for one (an MPEG program
// stream has none); the source's other tags stay where the container has a place for them.
TEST_F(EncoderDelivery, TheTitleIsTheVideosAndTheSourcesTagsStay)
{
    struct Kept
    {
        const char *extension;
        bool title;
        QStringList tags; // the source's other tags that come through
    };
    const QStringList both {QStringLiteral("artist"), QStringLiteral("comment")};
    const Kept kept[] = {
        {".mp3", true, both}, {".wav", true, both}, {".avi", true, both},
        {".mov", true, both}, {".wmv", true, both},
        // RealMedia has a place for a comment, not for an artist.
        {".rm", true, {QStringLiteral("comment")}},
        {".mpg", false, {}},
    };
    const QMap<QString, QString> sourceTags = media::formatTags(s_source);
    ASSERT_EQ(sourceTags.value(QStringLiteral("artist")), QStringLiteral("Some Artist"));
    for (const PresetConversion &c : s_conversions) {
        SCOPED_TRACE(c.preset->name);
        ASSERT_TRUE(c.succeeded());
        const QString extension = QString::fromLatin1(c.preset->extension);
        if (extension == QLatin1String(".3gp") || extension == QLatin1String(".3g2")) {
            // The 3GPP title box, which phones read and ffprobe does not.
            QFile file(c.dest);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(media::threeGppTitle(file.readAll()).value_or(QStringLiteral("none")), Title);
            continue;
        }
        const auto rule = std::find_if(std::begin(kept), std::end(kept),
                                       [&](const Kept &k) { return extension == QLatin1String(k.extension); });
        ASSERT_NE(rule, std::end(kept)) << extension.toStdString();
        const QMap<QString, QString> tags = media::formatTags(c.dest);
        EXPECT_EQ(tags.value(QStringLiteral("title"), QStringLiteral("none")),
                  rule->title ? Title : QStringLiteral("none"));
        for (const QString &tag : rule->tags)
            EXPECT_EQ(tags.value(tag), sourceTags.value(tag)) << tag.toStdString();
    }
}

// MP3s carry ID3v2.3, the version older players and the iPODs read.
TEST_F(EncoderDelivery, MP3sCarryId3Version2Point3)
{
    for (const PresetConversion &c : s_conversions) {
        if (QLatin1String(c.preset->extension) != QLatin1String(".mp3"))
            continue;
        SCOPED_TRACE(c.preset->name);
        QFile file(c.dest);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.read(4), QByteArray("ID3\x03", 4));
    }
}

// In AVI the FourCC is the one the preset's name promises.
TEST_F(EncoderDelivery, AviFilesCarryTheFourCCTheirNamePromises)
{
    int avis = 0;
    for (const PresetConversion &c : s_conversions) {
        if (QLatin1String(c.preset->extension) != QLatin1String(".avi"))
            continue;
        ++avis;
        SCOPED_TRACE(c.preset->name);
        const QString video = QString::fromLatin1(c.preset->VideoCodec);
        const QString expected = video == QLatin1String("xvid")    ? QStringLiteral("XVID")
            : video == QLatin1String("mpeg4") ? QStringLiteral("DIVX")
                                              : QStringLiteral("H264");
        EXPECT_EQ(media::videoFourCC(c.dest), expected);
    }
    EXPECT_EQ(avis, 10);
}

} // namespace
