// Every container a video service serves still converts under the format whitelist and the
// confinement: a short clip in each (made here with ffmpeg), saved as the download is, under a
// ".flv" name whatever it holds, converted with a preset of each family through the converter and
// the build's cnvrtWin32.dll.

#include "tools/HostileFiles.h"
#include "tools/PresetConversions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Genuine
{
    const char *container;
    QStringList encode; // ffmpeg's output options
    bool video;
};

QStringList sources(bool video)
{
    QStringList args {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=1"};
    if (video)
        args = QStringList {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"} + args
            + QStringList {"-pix_fmt", "yuv420p"};
    return args;
}

TEST(EncoderGenuineContainers, EveryServedContainerNamedFlvConvertsWithEveryPresetFamily)
{
    const std::vector<Genuine> genuine = {
        {"flv", {"-c:v", "flv", "-c:a", "libmp3lame", "-f", "flv"}, true},
        {"mp4", {"-c:v", "libx264", "-c:a", "aac", "-f", "mp4"}, true},
        {"mov", {"-c:v", "mpeg4", "-c:a", "aac", "-f", "mov"}, true},
        {"matroska", {"-c:v", "libx264", "-c:a", "aac", "-f", "matroska"}, true},
        {"webm", {"-c:v", "libvpx", "-c:a", "libvorbis", "-f", "webm"}, true},
        {"mpegts", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}, true},
        {"avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "avi"}, true},
        {"asf", {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}, true},
        {"ogg", {"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"}, true},
        {"mp3", {"-c:a", "libmp3lame", "-f", "mp3"}, false},
        {"aac", {"-c:a", "aac", "-f", "adts"}, false},
        {"wav", {"-c:a", "pcm_s16le", "-f", "wav"}, false},
        {"ogg audio", {"-c:a", "libvorbis", "-f", "ogg"}, false},
    };
    // One preset of each family, each of an extension of its own.
    const QStringList videoPresets {"3GP (for Mobile)", "Zune WMV", "AVI (MPEG4-XviD-Compatible)", "QuickTime MOV",
                                    "RM (RealONE/RealPlayer)", "MPEG (Max Compatible)", "WAVE Sound (WAV)",
                                    "MP3 Sound (MP3)"};
    const QStringList audioPresets {"WAVE Sound (WAV)", "MP3 Sound (MP3)"};

    EncoderAppFolder app;
    ASSERT_TRUE(app.installed());
    std::vector<PresetConversion> conversions;
    std::vector<const char *> containers;
    for (std::size_t i = 0; i < genuine.size(); ++i) {
        const Genuine &g = genuine[i];
        const QString source = app.downloads() + QStringLiteral("Clip %1.flv").arg(i);
        ASSERT_TRUE(runFfmpeg(sources(g.video) + g.encode + QStringList {"-t", "1", source})) << g.container;
        for (const QString &preset : g.video ? videoPresets : audioPresets) {
            conversions.push_back(presetConversion(preset, source));
            containers.push_back(g.container);
        }
    }
    ASSERT_TRUE(runPresetConversions(conversions, 4, 300000));
    for (std::size_t i = 0; i < conversions.size(); ++i) {
        SCOPED_TRACE(std::string(containers[i]) + " with " + conversions[i].preset->name);
        EXPECT_TRUE(conversions[i].succeeded()) << conversions[i].errors.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
