// Every conversion preset converts a 1920x1080 download (the largest a download can be) within the
// limits the encoder sets on its ffmpeg and ffprobe, shut in as this machine allows: the memory
// bound holds with room for real conversions while it stops the small files that claim gigabytes.

#include "tools/EncoderProcess.h"
#include "tools/PresetConversions.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <vector>

namespace {

TEST(EncoderMemoryBound, EveryPresetConvertsAFullHdSourceWithinTheLimits)
{
    EncoderAppFolder app;
    ASSERT_TRUE(app.installed());
    const QString source = makeClip(app.downloads(), QStringLiteral("fullhd.flv"), QStringLiteral("2"), true,
                                    QStringLiteral("1920x1080"));
    ASSERT_FALSE(source.isEmpty());
    std::vector<PresetConversion> conversions;
    for (const ConversionPreset &preset : conversionPresets()) {
        // Each preset of a destination name of its own: several share an extension.
        PresetConversion conversion = presetConversion(QString::fromLatin1(preset.name), source);
        const QFileInfo dest(conversion.dest);
        conversion.dest = dest.path() + QLatin1Char('/') + QString::number(conversions.size()) + QLatin1Char('-')
            + dest.fileName();
        conversions.push_back(conversion);
    }
    ASSERT_TRUE(runPresetConversions(conversions, 2, 600000));
    for (const PresetConversion &conversion : conversions) {
        SCOPED_TRACE(conversion.preset->name);
        EXPECT_TRUE(conversion.succeeded()) << conversion.errors.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
