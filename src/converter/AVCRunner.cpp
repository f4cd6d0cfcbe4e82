// The running half of the converter: starting the encoder, the poll on each timer tick, the
// completion, and cancelling by image name.
#include "converter/AVC.h"

#include "converter/EncoderName.h"
#include "platform/ChildWait.h"
#include "platform/FailureText.h"
#include "platform/ProcessList.h"
#include "platform/WindowsCommandLine.h"

#include <QTimer>

#include <unistd.h>

namespace {

const int PollInterval = 300; // ms
const qint64 PollBufferSize = 256;
const int ExitingWait = 50; // ms

// The report for an encoder that ended badly: its closing line, which says why, else its status;
// empty when it ended well or its end is unknown. An encoder ended by a signal had no last word.
QString failureText(const platform::ProcessExit &exit, const QString &closingLine)
{
    const QString prefix = QStringLiteral("Conversion failed: ") + converter::encoderFileName();
    if (exit.kind == platform::ProcessExit::Exited && exit.code != 0)
        return !closingLine.isEmpty()
            ? closingLine
            : prefix + QStringLiteral(" exited with status ") + QString::number(exit.code);
    if (exit.kind == platform::ProcessExit::Signalled)
        return prefix + QStringLiteral(" was ended by signal ") + QString::number(exit.code);
    return QString();
}

} // namespace

AVC::AVC(QTimer *Timer1, QObject *parent)
    : QObject(parent)
    , Timer1(Timer1)
{
    if (Timer1)
        m_tickConnection = connect(Timer1, &QTimer::timeout, this, &AVC::poll);
}

AVC::~AVC()
{
    disconnect(m_tickConnection);
    // Only this converter's own encoder is ended (it is still an unreaped child, so its id is
    // certain); nothing is killed by name. The timer is the owner's and is left as it is.
    m_process.killAndReap();
}

void AVC::RunProcess(const QString &CommandLine)
{
    // The program is the first token and starts directly: no shell sees the line.
    const posix::Result<void> started = m_process.start(platform::splitCommandLine(CommandLine));
    if (!started) {
        // Nothing started: the converter stays idle and the timer is left alone.
        emit ErrorEvent(QStringLiteral("Unable to start ") + converter::encoderFileName()
                        + QStringLiteral(": ") + platform::systemReason(started.failure().code));
        return;
    }
    m_cancelled = false;
    m_lastLine = converter::LastLine();
    m_active = true;
    if (Timer1) {
        Timer1->setInterval(PollInterval);
        Timer1->start();
    }
}

void AVC::poll()
{
    if (!m_active || m_polling)
        return;
    m_polling = true;
    bool endedNow = false;
    if (m_process.hasOutput()) {
        // Waits while the encoder is silent and still running; of the bytes only the last line is kept.
        char buffer[PollBufferSize];
        const qint64 count = m_process.readOutput(buffer, PollBufferSize);
        if (count > 0) {
            m_lastLine.feed(buffer, count);
        } else {
            // Any failed read is the end of the encoder's output.
            endedNow = true;
            m_process.closeOutput();
        }
    }
    emit Converting();
    // The encoder has closed its output, but may still run: it is reaped once it has exited, which
    // this poll and the following ones look for without waiting. An encoder that is exiting closes
    // its output a moment before it can be reaped: that moment is waited for on the poll that found
    // the end.
    if (!m_process.hasOutput() && encoderHasEnded(endedNow ? ExitingWait : 0))
        completeConversion();
    m_polling = false;
}

// Whether the encoder has exited (or cannot be waited for), looking again for up to waitMs; it is
// not reaped here.
bool AVC::encoderHasEnded(int waitMs) const
{
    for (int waited = 0;; ++waited) {
        if (!m_process.isUnreaped() || posix::hasEnded(m_process.pid()))
            return true;
        if (waited >= waitMs)
            return false;
        ::usleep(1000);
    }
}

void AVC::completeConversion()
{
    // The encoder has exited: reaping it does not wait.
    const platform::ProcessExit exit = m_process.waitForExit();
    if (Timer1)
        Timer1->stop();
    m_settings = ConverterSettings();
    m_active = false;
    m_polling = false;
    const bool cancelled = m_cancelled;
    m_cancelled = false;
    const QString failure = cancelled ? QString() : failureText(exit, m_lastLine.text());
    if (!failure.isEmpty())
        emit ErrorEvent(failure);
    emit Complete();
}

void AVC::CancelConvert()
{
    if (m_active)
        m_cancelled = true;
    KillProcessByName(converter::encoderFileName());
}

void AVC::KillProcessByName(const QString &EndingName)
{
    const QList<platform::ProcessEntry> processes = platform::processSnapshot();
    for (const platform::ProcessEntry &process : processes) {
        if (platform::imageNameEndsWith(process.imageName, EndingName))
            platform::terminateProcess(process.pid); // one that cannot be ended is passed over
    }
}
