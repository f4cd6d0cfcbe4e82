#pragma once

#include "converter/ConverterSettings.h"
#include "converter/LastLine.h"
#include "platform/ProcessSpawn.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

// The converter: holds the settings of one conversion, builds the encoder's command line, runs the
// encoder with its output on a pipe polled on every tick of the owner's timer, and reports through
// its signals, which reach every subscriber before the raising call goes on.
class AVC : public QObject
{
    Q_OBJECT
public:
    // Binds to the owner's timer: every tick of it reaches the converter's poll. The timer stays the
    // owner's; the converter only sets its interval and switches it on and off.
    explicit AVC(QTimer *Timer1, QObject *parent = nullptr);
    // Releases the timer. A conversion still running is ended: the converter's own encoder is killed
    // and reaped, its output pipe closed; other encoders are left alone.
    ~AVC() override;

    // The settings: write-only; each assignment replaces the stored value. An empty text leaves
    // the matching encoder option out.
    void RateControlBuffer(const QString &StrValue);
    void VideoBitrateTolerance(const QString &StrValue);
    void TargetFormat(const QString &StrValue);
    void GroupOfPictureSize(const QString &StrValue);
    void VideoQuantiserScale(const QString &StrValue);
    void MaxVideoBitrate(const QString &StrValue);
    void SourceFile(const QString &StrValue);
    void DestFile(const QString &StrValue);
    void DeInterlace(bool StrValue);
    void SameQuality(bool StrValue);
    void VideoSize(const QString &StrValue);
    void VideoBitrate(const QString &StrValue);
    void VideoFrameRate(const QString &StrValue);
    void VideoCodec(const QString &StrValue);
    void VideoFourCCTag(const QString &StrValue);
    void VideoAspectRatio(const QString &StrValue);
    void ForceFormat(const QString &StrValue);
    void AudioBitrate(const QString &StrValue);
    void AudioCodec(const QString &StrValue);
    void AudioFourCCTag(const QString &StrValue);
    void AudioSamples(const QString &StrValue);
    void AudioChannels(const QString &StrValue);

    // Starts the conversion, or reports through ErrorEvent why it cannot start.
    void ConvertMedia(bool OverWrite);
    // Terminates every process whose image name ends with the encoder's name (any letter case),
    // this converter's encoder among them; the conversion then completes on a following poll.
    void CancelConvert();

signals:
    void Converting();
    void Complete();
    // Raised when a conversion cannot start, and by a conversion whose encoder failed, just before
    // Complete: then it holds the encoder's closing line, which says why.
    void ErrorEvent(const QString &ErrorMessage);
    // The finished command line, raised by ConvertMedia right after building it.
    void commandLineBuilt(const QString &commandLine);

private:
    QString GetShortPath(const QString &Path) const;
    void RunProcess(const QString &CommandLine);
    void poll();
    bool encoderHasEnded(int waitMs) const;
    void completeConversion();
    void KillProcessByName(const QString &EndingName);

    platform::PipedProcess m_process; // the encoder and the read end of its output pipe
    converter::LastLine m_lastLine; // of the encoder's output
    ConverterSettings m_settings;
    QPointer<QTimer> Timer1;
    QMetaObject::Connection m_tickConnection;
    bool m_active = false; // from a successful start until the poll that completes
    bool m_polling = false; // a poll is under way (a subscriber may run an event loop)
    bool m_cancelled = false; // CancelConvert was called during this conversion
};
