/*
 * Holds a fixed table of 27 conversion presets and the three operations the conversion window
 * needs on it: finding a preset by its display name, copying its settings into an AVC converter,
 * and deriving the output path. Lookup is a linear scan comparing names exactly. Applying a preset
 * walks TextSettings, which pairs each text field of a preset with the matching AVC setter, then
 * handles the two flags on their own. The table and its entries live in static storage, so the
 * span and the preset pointers handed out stay valid for the program's whole run.
 */
#include "conversion/ConversionPresets.h"

#include "converter/AVC.h"

#include <array>

namespace {

using P = ConversionPreset;

// clang-format off
constexpr std::array<ConversionPreset, 27> Presets{{
    P{.name = "WAVE Sound (WAV)", .extension = ".wav",
      .ForceFormat = "wav", .AudioCodec = "pcm_s16le", .AudioChannels = "2", .AudioBitrate = "128",
      .AudioSamples = "41000"},
    P{.name = "MP3 Sound (MP3)", .extension = ".mp3",
      .ForceFormat = "mp3", .AudioCodec = "mp3", .AudioChannels = "2", .AudioBitrate = "128",
      .AudioSamples = "44100"},
    P{.name = "3G2 (for Mobile)", .extension = ".3g2",
      .VideoSize = "176x144", .VideoFrameRate = "11", .VideoBitrate = "120", .VideoBitrateTolerance = "60",
      .VideoCodec = "mpeg4",
      .AudioCodec = "amr_nb", .AudioChannels = "1", .AudioBitrate = "48", .AudioSamples = "8000"},
    P{.name = "3GP (for Mobile)", .extension = ".3gp",
      .VideoSize = "176x144", .VideoFrameRate = "11", .VideoBitrate = "120", .VideoBitrateTolerance = "60",
      .VideoCodec = "h263",
      .AudioCodec = "amr_nb", .AudioChannels = "1", .AudioBitrate = "48", .AudioSamples = "8000"},
    P{.name = "Zune WMV", .extension = ".wmv",
      .VideoSize = "320x240", .VideoFrameRate = "29.97", .VideoBitrate = "1500", .VideoCodec = "wmv2",
      .AudioCodec = "mp3", .AudioChannels = "2", .AudioBitrate = "128", .AudioSamples = "48000"},
    P{.name = "Zune MPEG-4 AVC", .extension = ".avi",
      .VideoSize = "320x240", .VideoFrameRate = "29.97", .VideoBitrate = "1500", .VideoCodec = "h264",
      .GroupOfPictureSize = "250", .VideoQuantiserScale = "25", .MaxVideoBitrate = "1500",
      .RateControlBuffer = "128",
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "64", .AudioSamples = "48000"},
    P{.name = "Zune MPEG-4 Video", .extension = ".avi",
      .VideoSize = "320x240", .VideoFrameRate = "29.97", .VideoBitrate = "1500", .VideoCodec = "mpeg4",
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "128", .AudioSamples = "48000"},
    P{.name = "Sony PSP (PSP AVC)", .extension = ".avi",
      .VideoSize = "368x208", .VideoFrameRate = "29.97", .VideoBitrate = "400", .VideoCodec = "h264",
      .GroupOfPictureSize = "250", .VideoQuantiserScale = "25", .MaxVideoBitrate = "1500",
      .RateControlBuffer = "128",
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "128", .AudioSamples = "48000"},
    P{.name = "Sony PSP (Minimal Size)", .extension = ".avi",
      .VideoSize = "160x112", .VideoFrameRate = "29.97", .VideoBitrate = "216", .VideoCodec = "xvid",
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "64", .AudioSamples = "24000"},
    P{.name = "Sony PSP (Excellent Quality)", .extension = ".avi",
      .VideoSize = "368x208", .VideoFrameRate = "29.97", .VideoBitrate = "768", .VideoCodec = "xvid",
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "64", .AudioSamples = "24000"},
    P{.name = "Sony PSP (Normal)", .extension = ".avi",
      .VideoSize = "368x208", .VideoFrameRate = "29.97", .VideoBitrate = "512", .VideoCodec = "xvid",
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "64", .AudioSamples = "24000"},
    P{.name = "QuickTime MOV", .extension = ".mov",
      .VideoSize = "320x240", .VideoFrameRate = "29.97", .VideoBitrate = "360",
      .DeInterlace = true, .SameQuality = true,
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "48", .AudioSamples = "44100"},
    P{.name = "RM (RealONE/RealPlayer)", .extension = ".rm",
      .VideoCodec = "rv20", .DeInterlace = true, .SameQuality = true,
      .AudioChannels = "2", .AudioSamples = "44100"},
    P{.name = "WMV(WindowsMedia-Best Quality)", .extension = ".wmv",
      .VideoCodec = "wmv2", .DeInterlace = true, .SameQuality = true,
      .AudioChannels = "2"},
    P{.name = "WMV(WindowsMedia-Compatible)", .extension = ".wmv",
      .VideoCodec = "wmv2", .DeInterlace = true, .SameQuality = true,
      .AudioChannels = "2", .AudioSamples = "44100"},
    P{.name = "MPEG (Best Quality)", .extension = ".mpg",
      .VideoFrameRate = "29.97", .VideoCodec = "mpeg1video", .DeInterlace = true, .SameQuality = true,
      .AudioChannels = "2"},
    P{.name = "MPEG (Max Compatible)", .extension = ".mpg",
      .VideoFrameRate = "29.97", .VideoCodec = "mpeg1video", .DeInterlace = true, .SameQuality = true,
      .AudioChannels = "2", .AudioSamples = "44100"},
    P{.name = "iPOD Nano (MP3)", .extension = ".mp3", .AudioCodec = "mp3"},
    P{.name = "iPOD Mini (MP3)", .extension = ".mp3", .AudioCodec = "mp3"},
    P{.name = "iPOD Shuffle (MP3)", .extension = ".mp3", .AudioCodec = "mp3"},
    P{.name = "iPhone Video", .extension = ".mpg",
      .VideoSize = "320x240", .VideoAspectRatio = "4:3", .VideoBitrate = "1200", .VideoCodec = "mpeg4",
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "80", .AudioSamples = "44100"},
    P{.name = "iPOD Video2 (640x480) MPEG4", .extension = ".mpg",
      .VideoSize = "640x480", .VideoAspectRatio = "4:3", .VideoBitrate = "1200", .VideoCodec = "mpeg4",
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "80", .AudioSamples = "44100"},
    P{.name = "iPOD Video (320x240) MPEG4", .extension = ".mpg",
      .VideoSize = "320x240", .VideoAspectRatio = "4:3", .VideoBitrate = "512", .VideoCodec = "mpeg4",
      .AudioCodec = "aac", .AudioChannels = "2", .AudioBitrate = "64", .AudioSamples = "44100"},
    P{.name = "AVI (MPEG4-XviD-Best Quality)", .extension = ".avi",
      .VideoSize = "320x240", .VideoFrameRate = "29.97", .VideoBitrate = "360", .VideoCodec = "xvid",
      .DeInterlace = true, .SameQuality = true,
      .AudioChannels = "2"},
    P{.name = "AVI (MPEG4-XviD-Compatible)", .extension = ".avi",
      .VideoSize = "320x240", .VideoFrameRate = "29.97", .VideoBitrate = "360", .VideoCodec = "xvid",
      .DeInterlace = true, .SameQuality = true,
      .AudioChannels = "2", .AudioBitrate = "48", .AudioSamples = "22050"},
    P{.name = "AVI (MPEG4-DivX-Best Quality)", .extension = ".avi",
      .VideoSize = "320x240", .VideoFrameRate = "29.97", .VideoBitrate = "360", .VideoCodec = "mpeg4",
      .DeInterlace = true, .SameQuality = true,
      .AudioChannels = "2"},
    P{.name = "AVI (MPEG4-DivX-Compatible)", .extension = ".avi",
      .VideoSize = "320x240", .VideoFrameRate = "29.97", .VideoBitrate = "360", .VideoCodec = "mpeg4",
      .DeInterlace = true, .SameQuality = true,
      .AudioChannels = "2", .AudioBitrate = "48", .AudioSamples = "22050"},
}};
// clang-format on

// Which field of a preset feeds which setting of the converter.
struct TextSetting
{
    // A pointer to a member of ConversionPreset: preset.*field reads that preset's text, which is
    // null when the preset leaves the setting alone.
    const char *ConversionPreset::*field;
    // A pointer to the AVC setter that stores the text; it is called on the converter as
    // (converter.*assign)(value).
    void (AVC::*assign)(const QString &StrValue);
};

// Fifteen pairs, one per text setting of a preset; name and extension are not settings, and the
// two flags are bools, handled after the loop. The order here does not shape the command line:
// each setter only stores its value, and CommandLine.cpp's own table fixes the option order.
const TextSetting TextSettings[] = {
    {&P::VideoSize, &AVC::VideoSize},
    {&P::VideoAspectRatio, &AVC::VideoAspectRatio},
    {&P::VideoFrameRate, &AVC::VideoFrameRate},
    {&P::VideoBitrate, &AVC::VideoBitrate},
    {&P::VideoBitrateTolerance, &AVC::VideoBitrateTolerance},
    {&P::VideoCodec, &AVC::VideoCodec},
    {&P::GroupOfPictureSize, &AVC::GroupOfPictureSize},
    {&P::VideoQuantiserScale, &AVC::VideoQuantiserScale},
    {&P::MaxVideoBitrate, &AVC::MaxVideoBitrate},
    {&P::RateControlBuffer, &AVC::RateControlBuffer},
    {&P::ForceFormat, &AVC::ForceFormat},
    {&P::AudioCodec, &AVC::AudioCodec},
    {&P::AudioChannels, &AVC::AudioChannels},
    {&P::AudioBitrate, &AVC::AudioBitrate},
    {&P::AudioSamples, &AVC::AudioSamples},
};

} // namespace

std::span<const ConversionPreset> conversionPresets()
{
    // The span covers the whole constexpr array, 27 entries, in table order.
    return Presets;
}

const ConversionPreset *findConversionPreset(const QString &formatType)
{
    // First match in table order wins.
    for (const ConversionPreset &preset : Presets) {
        // The comparison is case-sensitive and exact: "mp3 sound (mp3)" finds nothing and the
        // caller gets null.
        if (formatType == QLatin1String(preset.name))
            return &preset;
    }
    return nullptr;
}

void applyConversionPreset(const ConversionPreset &preset, AVC &converter)
{
    // Null fields are skipped, so a converter given two presets in a row keeps whatever the second
    // does not name: after "WAVE Sound (WAV)" then "iPOD Nano (MP3)", only AudioCodec changes to
    // "mp3" and ForceFormat stays "wav".
    for (const TextSetting &setting : TextSettings) {
        if (const char *value = preset.*setting.field)
            (converter.*setting.assign)(QString::fromLatin1(value));
    }
    // The flags are only ever switched on here; a preset with false leaves the converter's flag as
    // it was.
    if (preset.DeInterlace)
        converter.DeInterlace(true);
    if (preset.SameQuality)
        converter.SameQuality(true);
}

QString convertedFilePath(const QString &sourcePath, const ConversionPreset &preset)
{
    // lastIndexOf gives -1 when there is no '/', so nameStart becomes 0 and the whole string is
    // treated as the file name.
    const qsizetype nameStart = sourcePath.lastIndexOf(QLatin1Char('/')) + 1;
    // Only the part after the last '/' goes through replace, so with ".mp3" the path
    // "/d/x.flv/clip.flv" becomes "/d/x.flv/clip.mp3"; replace is case-sensitive and hits every
    // ".flv" in the name, and a name without one comes back unchanged.
    return sourcePath.left(nameStart)
        + sourcePath.mid(nameStart).replace(QStringLiteral(".flv"), QLatin1String(preset.extension));
}
