// The running half of the converter: starting the encoder, the poll on each timer tick, the
// completion, and cancelling by image name.
#include "converter/AVC.h"

#include "converter/EncoderName.h"
#include "platform/ProcessList.h"
#include "platform/WindowsCommandLine.h"

#include <QTimer>

#include <cstring>

namespace {

const int PollInterval = 300; // ms
const qint64 PollBufferSize = 256;

// The report for an encoder that ended badly; empty when it ended well or its end is unknown.
QString failureText(const platform::ProcessExit &exit)
{
    const QString prefix = QStringLiteral("Conversion failed: ") + converter::encoderFileName();
    if (exit.kind == platform::ProcessExit::Exited && exit.code != 0)
        return prefix + QStringLiteral(" exited with status ") + QString::number(exit.code);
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
    const int error = m_process.start(platform::splitCommandLine(CommandLine));
    if (error != 0) {
        // Nothing started: the converter stays idle and the timer is left alone.
        emit ErrorEvent(QStringLiteral("Unable to start ") + converter::encoderFileName()
                        + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    m_cancelled = false;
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
    // Waits while the encoder is silent and still running; the bytes are not used.
    char buffer[PollBufferSize];
    const qint64 count = m_process.readOutput(buffer, PollBufferSize);
    emit Converting();
    if (count > 0) {
        m_polling = false;
        return;
    }
    // Any failed read is the end of the encoder's output.
    completeConversion();
}

void AVC::completeConversion()
{
    m_process.closeOutput();
    // Every write end is closed, so the encoder has ended or is about to: reap it and keep its status.
    const platform::ProcessExit exit = m_process.waitForExit();
    if (Timer1)
        Timer1->stop();
    m_settings = ConverterSettings();
    m_active = false;
    m_polling = false;
    const bool cancelled = m_cancelled;
    m_cancelled = false;
    const QString failure = cancelled ? QString() : failureText(exit);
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
