// The pictures a conversion makes, through the converter's presets and the real cnvrtWin32.dll, on
// short clips of the test's own: keyframes far enough apart for a still picture to cost little and
// near enough to seek and to stay within the codec's limit, interlaced pictures deinterlaced and
// progressive ones left as they are (for a preset that asks for deinterlacing and one that does
// not), and RealMedia frames that its muxer takes however detailed the picture.

#include "tools/EncoderProcess.h"
#include "tools/MediaReading.h"
#include "tools/PresetConversions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class EncoderPictures : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        s_app = std::make_unique<EncoderAppFolder>();
        ASSERT_TRUE(s_app->installed());
    }

    static void TearDownTestSuite()
    {
        s_app.reset();
    }

protected:
    // A folder of its own for each conversion: presets of one extension write the same name.
    static QString folderFor(const QString &what)
    {
        const QString folder = s_app->downloads() + what;
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder + QLatin1Char('/');
    }

    // The clip converted with each preset; the conversions, in the order of the presets.
    static std::vector<PresetConversion> convertWith(const QString &clip, const QStringList &presets)
    {
        std::vector<PresetConversion> conversions;
        for (const QString &preset : presets) {
            const QString copy = folderFor(QString::number(++s_folders)) + QFileInfo(clip).fileName();
            EXPECT_TRUE(QFile::copy(clip, copy));
            conversions.push_back(presetConversion(preset, copy));
        }
        EXPECT_TRUE(runPresetConversions(conversions, 2));
        for (const PresetConversion &c : conversions)
            EXPECT_TRUE(c.succeeded()) << c.preset->name << ": " << c.errors.join(' ').toStdString();
        return conversions;
    }

    static std::unique_ptr<EncoderAppFolder> s_app;
    static int s_folders;
};

std::unique_ptr<EncoderAppFolder> EncoderPictures::s_app;
int EncoderPictures::s_folders = 0;

// A still picture for 12 s (a small square drifting over it, so that nothing counts as a new
// scene): keyframes at least 4 s apart where ffmpeg's own interval is 12 frames, and at most the
// preset's interval apart: 10 s, 5 s for Windows Media Video 8, or 132 pictures for the codecs whose
// decoders drift (H.263, MPEG-1). libxvid at a bit rate adds one a second in, once its rate control
// has found its quantiser.
TEST_F(EncoderPictures, KeyframesAreAtMostTheirIntervalApartAndNoNearer)
{
    const QString clip = folderFor(QStringLiteral("still")) + QStringLiteral("still.flv");
    ASSERT_TRUE(media::makeWithFfmpeg({"-f", "lavfi", "-i",
                                       "smptebars=s=160x120:r=25:d=12[bars];color=c=white:s=16x16:r=25[square];"
                                       "[bars][square]overlay=x=20+t*4:y=40:shortest=1,format=yuv420p",
                                       "-c:v", "flv", "-q:v", "2", "-an", clip}));
    struct Interval
    {
        const char *preset;
        double longest; // seconds
        double early = 0; // a keyframe this far in besides the first; 0: none
    };
    const Interval intervals[] = {
        {"Sony PSP (Normal)", 10, 1},
        {"Sony PSP (Minimal Size)", 10, 1},
        {"iPOD Video (320x240) MPEG4", 10},
        {"3GP (for Mobile)", 10},
        {"Zune WMV", 5},
        {"MPEG (Max Compatible)", 132 / 29.97},
    };
    QStringList presets;
    for (const Interval &interval : intervals)
        presets << QString::fromLatin1(interval.preset);
    const std::vector<PresetConversion> conversions = convertWith(clip, presets);
    for (std::size_t i = 0; i < conversions.size(); ++i) {
        SCOPED_TRACE(intervals[i].preset);
        QList<double> keys = media::keyframeTimes(conversions[i].dest);
        std::sort(keys.begin(), keys.end());
        ASSERT_FALSE(keys.isEmpty());
        QString shown;
        for (double key : keys)
            shown += QStringLiteral(" %1").arg(key, 0, 'f', 2);
        const double start = keys.front(); // an MPEG program stream starts later than 0
        for (double &key : keys)
            key -= start;
        if (intervals[i].early > 0) {
            ASSERT_GE(keys.size(), 2) << "keyframes at" << shown.toStdString();
            EXPECT_NEAR(keys[1], intervals[i].early, 0.1) << "keyframes at" << shown.toStdString();
            keys.removeFirst(); // the intervals count from the early one
        }
        keys << 12; // the end: no longer without a keyframe than the interval either
        for (qsizetype k = 1; k < keys.size(); ++k) {
            EXPECT_LE(keys[k] - keys[k - 1], intervals[i].longest + 0.1) << "keyframes at" << shown.toStdString();
            if (k + 1 < keys.size()) {
                EXPECT_GE(keys[k] - keys[k - 1], 4) << "keyframes at" << shown.toStdString();
            }
        }
    }
}

// A preset that asks for deinterlacing and one that does not.
const QStringList DeinterlacingPresets {QStringLiteral("AVI (MPEG4-DivX-Compatible)"),
                                        QStringLiteral("iPOD Video (320x240) MPEG4")};

// Pictures marked as interlaced (top field first, as ffmpeg's H.264 decoder marks them) come out
// whole: ffmpeg's interlace detector finds no combs in them.
TEST_F(EncoderPictures, InterlacedPicturesAreDeinterlaced)
{
    const QString clip = folderFor(QStringLiteral("interlaced")) + QStringLiteral("interlaced.flv");
    ASSERT_TRUE(media::makeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=60000/1001:d=2", "-vf",
                                       "format=yuv420p,interlace=scan=tff:lowpass=0", "-c:v", "libx264", "-crf", "16",
                                       "-flags", "+ildct+ilme", "-x264-params", "tff=1", "-an", clip}));
    const media::CombCount source = media::combedPictures(clip);
    ASSERT_GT(source.interlaced, 50) << "the source itself is combed";
    for (const PresetConversion &c : convertWith(clip, DeinterlacingPresets)) {
        SCOPED_TRACE(c.preset->name);
        const media::CombCount made = media::combedPictures(c.dest);
        EXPECT_GE(made.progressive, 4 * made.interlaced)
            << made.interlaced << " combed, " << made.progressive << " whole";
    }
}

// Progressive pictures pass untouched but for the coding: one-pixel lines that move every picture
// (which a deinterlacer takes for combs and wipes out) keep to the source.
TEST_F(EncoderPictures, ProgressivePicturesAreLeftAsTheyAre)
{
    const QString clip = folderFor(QStringLiteral("progressive")) + QStringLiteral("progressive.flv");
    ASSERT_TRUE(media::makeWithFfmpeg(
        {"-f", "lavfi", "-i", "color=c=gray:s=320x240:r=30000/1001:d=2", "-vf",
         "format=yuv420p,geq=lum='if(between(Y,100,139),16+219*mod(Y+N,2),128)':cb=128:cr=128", "-c:v", "libx264",
         "-crf", "10", "-an", clip}));
    ASSERT_EQ(media::combedPictures(clip).interlaced, 0) << "no picture of the source is marked interlaced";
    for (const PresetConversion &c : convertWith(clip, DeinterlacingPresets)) {
        SCOPED_TRACE(c.preset->name);
        const media::Likeness like = media::likeness(c.dest, clip, QStringLiteral("30000/1001"));
        ASSERT_TRUE(like.measured);
        // Measured: above 55 dB for both; a deinterlacer on these pictures leaves 12 dB.
        EXPECT_GT(like.psnrY, 40);
    }
}

// A detailed picture at RealMedia's fixed quality makes frames above the 64 KiB its muxer takes: the
// conversion still succeeds, every frame within that size.
TEST_F(EncoderPictures, RealMediaTakesEveryFrameOfADetailedPicture)
{
    const QString clip = folderFor(QStringLiteral("detailed")) + QStringLiteral("detailed.flv");
    ASSERT_TRUE(media::makeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=0.4", "-vf",
                                       "noise=alls=60:allf=t,format=yuv420p", "-c:v", "libx264", "-crf", "12", "-an",
                                       clip}));
    const std::vector<PresetConversion> conversions = convertWith(clip, {QStringLiteral("RM (RealONE/RealPlayer)")});
    ASSERT_TRUE(conversions.front().succeeded());
    const QList<qint64> sizes = media::videoPacketSizes(conversions.front().dest);
    ASSERT_FALSE(sizes.isEmpty());
    EXPECT_LT(*std::max_element(sizes.begin(), sizes.end()), 64 * 1024);
}

} // namespace
