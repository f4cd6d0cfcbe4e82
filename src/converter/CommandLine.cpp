/*
 * Turns a converter's settings into the encoder's option text and joins it with the encoder path
 * and the two files into one command line. Options lists every flag in the order the encoder
 * receives it, each tied to either a text setting or a flag setting; optionText walks it once.
 */
#include "converter/CommandLine.h"

#include "platform/WindowsCommandLine.h"

namespace converter {
namespace {

// One encoder option: a text setting (emitted when not empty) or a flag (emitted when set).
struct Option
{
    // Exactly one of text and isSet is non-null in each entry; optionText relies on that to tell a
    // text setting from a flag.
    const char *flag;
    QString ConverterSettings::*text;
    bool ConverterSettings::*isSet;
};

using S = ConverterSettings;

// In the order the encoder gets them. Flags of text settings end in the space before the value.
const Option Options[] = {
    {"-b ", &S::VideoBitrate, nullptr},
    {"-r ", &S::VideoFrameRate, nullptr},
    {"-s ", &S::VideoSize, nullptr},
    {"-vcodec ", &S::VideoCodec, nullptr},
    {"-vtag ", &S::VideoFourCCTag, nullptr},
    {"-aspect ", &S::VideoAspectRatio, nullptr},
    {"-bt ", &S::VideoBitrateTolerance, nullptr},
    {"-f ", &S::ForceFormat, nullptr},
    {"-target ", &S::TargetFormat, nullptr},
    {"-bufsize ", &S::RateControlBuffer, nullptr},
    {"-g ", &S::GroupOfPictureSize, nullptr},
    {"-qscale ", &S::VideoQuantiserScale, nullptr},
    {"-maxrate ", &S::MaxVideoBitrate, nullptr},
    {"-deinterlace", nullptr, &S::DeInterlace},
    {"-sameq", nullptr, &S::SameQuality},
    {"-acodec ", &S::AudioCodec, nullptr},
    {"-atag ", &S::AudioFourCCTag, nullptr},
    {"-ab ", &S::AudioBitrate, nullptr},
    {"-ar ", &S::AudioSamples, nullptr},
    {"-ac ", &S::AudioChannels, nullptr},
};

} // namespace

// With OverWrite true, VideoBitrate "360" and DeInterlace set, the result is "-y -b 360
// -deinterlace ": every piece ends in a space, so the text can sit directly before the
// destination.
QString optionText(const ConverterSettings &settings, bool OverWrite)
{
    QString text;
    if (OverWrite)
        text += QLatin1String("-y ");
    for (const Option &option : Options) {
        if (option.text) {
            const QString &value = settings.*option.text;
            if (!value.isEmpty())
                text += QLatin1String(option.flag) + platform::escapeUnquoted(value) + QLatin1Char(' ');
        } else if (settings.*option.isSet) {
            text += QLatin1String(option.flag) + QLatin1Char(' ');
        }
    }
    return text;
}

QString commandLine(const QString &encoderPath, const QString &source, const QString &destination,
                    const QString &options)
{
    // Options already end with a space, so none is added before the destination; with empty
    // options this gives encoderPath, " -i ", the quoted source, a space and the quoted
    // destination.
    return encoderPath + QLatin1String(" -i ") + platform::quoteArgument(source) + QLatin1Char(' ') + options
        + platform::quoteArgument(destination);
}

} // namespace converter
