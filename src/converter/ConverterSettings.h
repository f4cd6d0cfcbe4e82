#pragma once

#include <QString>

// The private copies of the converter's settings. A default-made value is the state of a new
// converter, and the one a completed conversion returns to: every text empty, both flags false.
struct ConverterSettings
{
    QString VideoSize;
    QString VideoBitrate;
    QString VideoFrameRate;
    QString VideoCodec;
    QString VideoFourCCTag;
    QString VideoBitrateTolerance;
    QString AudioBitrate;
    QString AudioCodec;
    QString AudioFourCCTag;
    QString AudioSamples;
    QString AudioChannels;
    QString TargetFormat;
    bool DeInterlace = false;
    bool SameQuality = false;
    QString VideoAspectRatio;
    QString ForceFormat;
    QString SourceFile;
    QString DestFile;
    QString RateControlBuffer;
    QString GroupOfPictureSize;
    QString VideoQuantiserScale;
    QString MaxVideoBitrate;
};
