#pragma once

#include <QString>

#include <span>

class AVC;

// One conversion preset: the name shown in the "Convert to:" list, the extension that takes the
// place of ".flv", and the converter settings it assigns. A null text is a setting the preset
// leaves alone, so the converter keeps its empty default and leaves that option out.
struct ConversionPreset
{
    const char *name = nullptr;
    const char *extension = nullptr;
    const char *VideoSize = nullptr;
    const char *VideoAspectRatio = nullptr;
    const char *VideoFrameRate = nullptr;
    const char *VideoBitrate = nullptr;
    const char *VideoBitrateTolerance = nullptr;
    const char *VideoCodec = nullptr;
    const char *GroupOfPictureSize = nullptr;
    const char *VideoQuantiserScale = nullptr;
    const char *MaxVideoBitrate = nullptr;
    const char *RateControlBuffer = nullptr;
    bool DeInterlace = false;
    bool SameQuality = false;
    const char *ForceFormat = nullptr;
    const char *AudioCodec = nullptr;
    const char *AudioChannels = nullptr;
    const char *AudioBitrate = nullptr;
    const char *AudioSamples = nullptr;
};

// The 27 presets, in the order in which their names are compared.
std::span<const ConversionPreset> conversionPresets();

// The preset whose name equals formatType exactly (case, spacing and all), or null.
const ConversionPreset *findConversionPreset(const QString &formatType);

// Assigns every setting the preset names to the converter; nothing else is touched.
void applyConversionPreset(const ConversionPreset &preset, AVC &converter);

// The converted file's path: the source's file name with every ".flv" in it replaced by the preset's
// extension, in the source's folder. The folders of the path are left as they are, so the result
// always lies beside the download, whatever the application folder is called.
QString convertedFilePath(const QString &sourcePath, const ConversionPreset &preset);
