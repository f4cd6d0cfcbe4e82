/*
 * Stores the settings of one conversion and starts it: each setter replaces one field of
 * m_settings, and ConvertMedia checks the state, turns the settings into a command line and hands
 * it to RunProcess. Every failure to start is reported through ErrorEvent rather than a return
 * value. The settings stay until a conversion completes, when completeConversion resets them, so
 * they must be set anew before each ConvertMedia.
 */
#include "converter/AVC.h"

#include "converter/CommandLine.h"
#include "converter/EncoderName.h"
#include "platform/ApplicationFolder.h"
#include "platform/FilePresence.h"
#include "platform/ShortPath.h"

void AVC::RateControlBuffer(const QString &StrValue)
{
    m_settings.RateControlBuffer = StrValue;
}

void AVC::VideoBitrateTolerance(const QString &StrValue)
{
    m_settings.VideoBitrateTolerance = StrValue;
}

void AVC::TargetFormat(const QString &StrValue)
{
    m_settings.TargetFormat = StrValue;
}

void AVC::GroupOfPictureSize(const QString &StrValue)
{
    m_settings.GroupOfPictureSize = StrValue;
}

void AVC::VideoQuantiserScale(const QString &StrValue)
{
    m_settings.VideoQuantiserScale = StrValue;
}

void AVC::MaxVideoBitrate(const QString &StrValue)
{
    m_settings.MaxVideoBitrate = StrValue;
}

void AVC::SourceFile(const QString &StrValue)
{
    m_settings.SourceFile = StrValue;
}

void AVC::DestFile(const QString &StrValue)
{
    m_settings.DestFile = StrValue;
}

void AVC::DeInterlace(bool StrValue)
{
    m_settings.DeInterlace = StrValue;
}

void AVC::SameQuality(bool StrValue)
{
    m_settings.SameQuality = StrValue;
}

void AVC::VideoSize(const QString &StrValue)
{
    m_settings.VideoSize = StrValue;
}

void AVC::VideoBitrate(const QString &StrValue)
{
    m_settings.VideoBitrate = StrValue;
}

void AVC::VideoFrameRate(const QString &StrValue)
{
    m_settings.VideoFrameRate = StrValue;
}

void AVC::VideoCodec(const QString &StrValue)
{
    m_settings.VideoCodec = StrValue;
}

void AVC::VideoFourCCTag(const QString &StrValue)
{
    m_settings.VideoFourCCTag = StrValue;
}

void AVC::VideoAspectRatio(const QString &StrValue)
{
    m_settings.VideoAspectRatio = StrValue;
}

void AVC::ForceFormat(const QString &StrValue)
{
    m_settings.ForceFormat = StrValue;
}

void AVC::AudioBitrate(const QString &StrValue)
{
    m_settings.AudioBitrate = StrValue;
}

void AVC::AudioCodec(const QString &StrValue)
{
    m_settings.AudioCodec = StrValue;
}

void AVC::AudioFourCCTag(const QString &StrValue)
{
    m_settings.AudioFourCCTag = StrValue;
}

void AVC::AudioSamples(const QString &StrValue)
{
    m_settings.AudioSamples = StrValue;
}

void AVC::AudioChannels(const QString &StrValue)
{
    m_settings.AudioChannels = StrValue;
}

void AVC::ConvertMedia(bool OverWrite)
{
    // One encoder per converter: a second start would lose the first encoder's handles.
    if (m_active) {
        emit ErrorEvent(QStringLiteral("A conversion is already running"));
        return;
    }
    // Checks run in order and stop at the first failure, so a call missing both paths reports only
    // the source.
    if (m_settings.SourceFile.isEmpty()) {
        emit ErrorEvent(QStringLiteral("No source filename defined"));
        return;
    }
    if (m_settings.DestFile.isEmpty()) {
        emit ErrorEvent(QStringLiteral("No destination filename defined"));
        return;
    }
    // Empty settings contribute no option at all.
    const QString options = converter::optionText(m_settings, OverWrite);
    const QString encoderPath =
        platform::applicationFolder() + QLatin1Char('/') + converter::encoderFileName();
    // The encoder path goes through GetShortPath because commandLine leaves it unquoted; the
    // source and destination are quoted there instead.
    const QString line = converter::commandLine(GetShortPath(encoderPath), m_settings.SourceFile,
                                                m_settings.DestFile, options);
    // Raised before the presence check, so subscribers see the line even when the encoder turns
    // out to be missing.
    emit commandLineBuilt(line);

    // The check uses the full path, not the alias from GetShortPath.
    if (!platform::isPresentFile(encoderPath)) {
        emit ErrorEvent(QStringLiteral("Unable to locate ") + converter::encoderFileName());
        return;
    }
    // RunProcess may still raise ErrorEvent if the encoder cannot be started.
    RunProcess(line);
}

// There are no short names here; a path holding a blank gets a blank-free alias with the same file
// name instead, so the encoder's path can stand unquoted at the head of the command line.
QString AVC::GetShortPath(const QString &Path) const
{
    return platform::shortPath(Path);
}
