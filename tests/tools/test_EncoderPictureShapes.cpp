// Sources of four shapes (16:9, 4:3, 2.39:1, 9:16), with their pixel aspect stated (MPEG-4 video
// in Matroska, both of which state it) and not (FLV): in each kind of frame (a size the preset fixes,
// for MPEG-4 in a transport stream, xvid, H.263 with its 12:11 pixels and x264; the source's size
// kept, for WMV, MPEG-1 and RealVideo) the lit picture has the source's display aspect as GStreamer
// shows it.

#include "tools/PlayerClips.h"
#include "tools/PlayerReading.h"
#include "tools/PresetConversions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

namespace {

using namespace playerclips;

// Each shape in each kind of frame: the lit picture at the pixel aspect GStreamer reads.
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
        {"16:9 unstated", "854x480", "", 854.0 / 480},   {"4:3 unstated", "640x480", "", 4.0 / 3},
        {"2.39:1 unstated", "860x360", "", 860.0 / 360}, {"9:16 unstated", "270x480", "", 270.0 / 480},
        {"16:9 stated", "640x480", "4/3", 16.0 / 9},     {"4:3 stated", "480x480", "4/3", 4.0 / 3},
        {"2.39:1 stated", "720x480", "239/150", 2.39},   {"9:16 stated", "360x480", "3/4", 9.0 / 16},
    };
    const QStringList presets {QStringLiteral("iPOD Video (320x240) MPEG4"),
                               QStringLiteral("Sony PSP (Normal)"),
                               QStringLiteral("3GP (for Mobile)"),
                               QStringLiteral("Zune MPEG-4 AVC"),
                               QStringLiteral("WMV(WindowsMedia-Compatible)"),
                               QStringLiteral("MPEG (Max Compatible)"),
                               QStringLiteral("RM (RealONE/RealPlayer)")};
    std::vector<PresetConversion> conversions;
    std::vector<const Shape *> shapeOf;
    int folders = 0;
    for (const Shape &shape : shapes) {
        const QString folder = app.downloads() + QStringLiteral("/shape") + QString::number(folders++);
        ASSERT_TRUE(QDir().mkpath(folder));
        const bool stated = *shape.sar != '\0';
        // Named .flv as downloads are (the converter names its result after it); ffmpeg and
        // GStreamer read a file by its content.
        const QString clip = folder + QStringLiteral("/clip.flv");
        const QStringList codec = stated ? QStringList {"-c:v", "mpeg4", "-q:v", "3", "-f", "matroska"}
                                         : QStringList {"-c:v", "flv", "-q:v", "3"};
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
        const players::GstReading r =
            players::readWithGstreamer(conversions[i].dest, true, false, work.path());
        if (!r.ran || r.litArea.isEmpty()) {
            ADD_FAILURE() << "GStreamer read no picture: " << r.errors.toStdString();
            continue;
        }
        const QRect lit = r.litArea;
        const double shown = double(lit.width()) / lit.height() * r.pixelAspect;
        EXPECT_NEAR(shown / shapeOf[i]->aspect, 1.0, 0.06)
            << lit.width() << "x" << lit.height() << " lit of " << r.width << "x" << r.height;
    }
}

} // namespace
