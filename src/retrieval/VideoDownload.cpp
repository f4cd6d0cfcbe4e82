#include "retrieval/VideoDownload.h"

#include "app/ProgressLabel.h"
#include "app/frmMain.h"
#include "conversion/ConversionHandOff.h"
#include "platform/Descriptor.h"
#include "platform/DurableFile.h"
#include "platform/FailureText.h"
#include "retrieval/DownloadArithmetic.h"
#include "retrieval/DownloadInProgress.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/Resolver.h"
#include "retrieval/RetryNotice.h"
#include "retrieval/VideoFileName.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace Module1 {

namespace {

constexpr std::int32_t ChunkSize = 1024;

// The file the download writes; closing it keeps what was written.
struct OutputFile
{
    posix::Descriptor fd;
    QString path;
    void close() { fd.reset(); }
    // A partial file of what fitted on a full disk is of no use and holds the room the user needs:
    // it goes.
    void removeAfter(const TransferError &error)
    {
        const bool full = error.systemError() == ENOSPC || error.systemError() == EDQUOT;
        if (!full || path.isEmpty())
            return;
        close();
        ::unlink(QFile::encodeName(path).constData());
    }
};

// However the download ends, the finished request gives back its connection and the room its
// spooled body took: no hidden copy of the video stays behind.
class ReleasedAtEnd
{
public:
    explicit ReleasedAtEnd(HttpTransfer &transfer)
        : m_transfer(transfer)
    { }
    ~ReleasedAtEnd() { m_transfer.Release(); }
    ReleasedAtEnd(const ReleasedAtEnd &) = delete;
    ReleasedAtEnd &operator=(const ReleasedAtEnd &) = delete;

private:
    HttpTransfer &m_transfer;
};

// Trims blanks only, as the address box holds them: tabs and line breaks are part of the address.
QString withoutBlanks(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

void resetProgress(frmMain &w)
{
    w.pb1->setValue(0);
    w.lblSize->setText(QStringLiteral("0 Kb"));
    w.lblSaved->setText(QStringLiteral("0 Kb"));
    w.lblLeft->setText(QStringLiteral("0 Kb"));
    w.Label7->setText(QStringLiteral("0%"));
}

void runCancelSequence(frmMain &w, OutputFile &file)
{
    w.Inet2->Cancel();
    w.Label4->setText(QStringLiteral("Stopped."));
    resetProgress(w);
    w.Command4->setEnabled(false);
    w.btnDownload->setEnabled(true);
    w.Command1->setEnabled(true);
    file.close();
}

void runFailurePath(frmMain &w, OutputFile &file, const QString &description)
{
    w.Label4->setText(QStringLiteral("Error: ") + description);
    w.btnDownload->setEnabled(true);
    w.pannelRelax->hide();
    w.Command4->setEnabled(false);
    w.Command1->setEnabled(true);
    file.close();
}

// The percentage texts change a hundred times in a download, not at every chunk: they are built
// again only when the percent moves, and set with the rest of the progress after each chunk.
class PercentTexts
{
public:
    void follow(std::int16_t percent)
    {
        if (percent == m_percent)
            return;
        m_percent = percent;
        const QString number = QString::number(percent);
        m_label = number + QStringLiteral("%");
        m_status = number + QStringLiteral(" % Downloaded");
    }
    std::int16_t percent() const { return m_percent; }
    const QString &label() const { return m_label; }
    const QString &status() const { return m_status; }

private:
    std::int16_t m_percent = -1;
    QString m_label;
    QString m_status;
};

// QProgressBar paints itself at once whenever its bar moves; here that paint waits, like the
// labels', for the next dispatch of events.
void setBarWithoutPaintingNow(QProgressBar &bar, int value)
{
    if (bar.value() == value)
        return;
    bar.setUpdatesEnabled(false);
    bar.setValue(value);
    bar.setUpdatesEnabled(true); // asks for a repaint
}

void showProgress(frmMain &w, PercentTexts &texts, std::int32_t total, std::int32_t done)
{
    texts.follow(percentDone(total, done));
    KilobyteBuffer buffer;
    w.lblSaved->setText(formatKilobytes(done, 1024, buffer));
    w.lblLeft->setText(formatKilobytes(double(total) - done, 1024, buffer));
    w.Label7->setText(texts.label());
    setBarWithoutPaintingNow(*w.pb1, texts.percent());
    w.Label4->setText(texts.status());
}

// The transfer refuses an empty address; the address is empty because the resolver found no
// video, and its reason is the true one to show.
void executeRequest(HttpTransfer &transfer, const QString &address)
{
    try {
        transfer.Execute(address, QStringLiteral("GET"));
    } catch (const TransferError &) {
        const QString reason = lastResolverFailure();
        if (address.isEmpty() && !reason.isEmpty())
            throw TransferError(reason.toStdString());
        throw;
    }
}

// The reason comes before the path, so that a narrow status line still shows it.
TransferError fileError(const char *what, const QString &reason, const QString &path, int systemError = 0)
{
    return TransferError(std::string(what) + " the video file: " + reason.toStdString() + " ("
                             + path.toStdString() + ")",
                         systemError);
}

void openOutput(OutputFile &file, const QString &path)
{
    // Written straight to the system, nothing buffered: what stands is what was received.
    file.path = path;
    file.fd.reset(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.fd)
        throw fileError("Unable to create", platform::systemReason(errno), path);
}

void writeChunk(OutputFile &file, const QByteArray &chunk)
{
    if (const posix::Result<void> written =
            posix::writeAll(file.fd.get(), chunk.constData(), size_t(chunk.size()));
        !written)
        throw fileError("Unable to write", platform::failureText(written.failure()), file.path,
                        written.failure().code);
}

// The partial file's bytes reach the disk before it takes the real name, so that a crash right
// after "File downloaded." never leaves that name without its data.
void flushToDisk(OutputFile &file)
{
    if (const posix::Result<void> flushed = posix::flushData(file.fd.get()); !flushed)
        throw fileError("Unable to save", platform::failureText(flushed.failure()), file.path,
                        flushed.failure().code);
}

// The whole video takes its real name only now; an earlier file of that name is replaced in one
// step, and is left as it was by every download that does not get this far. The folder is flushed
// after it, so that the new name is the one that outlives a crash. Once the rename is done the
// video is saved: should that flush fail, both the new file's data and the earlier copy's are on
// the disk, and at worst the earlier copy comes back under the name.
void putInPlace(const QString &partial, const QString &final)
{
    const QByteArray finalName = QFile::encodeName(final);
    if (::rename(QFile::encodeName(partial).constData(), finalName.constData()) != 0)
        throw fileError("Unable to save", platform::systemReason(errno), final);
    (void)posix::flushFolderOf(finalName.toStdString());
}

} // namespace

void DownloadVideo(const QString &address, QString &title)
{
    frmMain &w = *frmMain::instance();
    DownloadInProgress active(w);
    ReleasedAtEnd released(*w.Inet2);
    OutputFile file;
    try {
        if (w.isCloseRequested())
            return;
        w.Label4->setText(QStringLiteral("Downloading: ") + title);
        w.Command4->setEnabled(true);
        w.btnDownload->setEnabled(false);
        w.Command1->setEnabled(false);

        executeRequest(*w.Inet2, withoutBlanks(address));
        // Sleeps until an event arrives; the transfer posts one when it ends. "Cancel" lets the
        // request run to its end, but once it has been clicked no further try of it begins. A wait
        // before another try is said on the status line.
        {
            RetryNotice retryNotice(*w.Inet2, *w.Label4);
            while (w.Inet2->StillExecuting()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                if (w.Tag == QLatin1String("Cancel"))
                    w.Inet2->EndTries();
            }
        }
        if (w.isCloseRequested())
            return;

        title = fittedTitle(sanitizeTitle(title));
        const std::int32_t total = parseContentLength(w.Inet2->GetHeader(QStringLiteral("Content-Length")));
        w.lblSize->setText(kilobyteText(total, 1000));
        std::int32_t remaining = total;
        // Written beside the real name until it is whole, so a failed or cancelled attempt never
        // costs an earlier good copy; what arrived stays in the partial file.
        openOutput(file, partialFilePath(title));

        std::int64_t written = 0;
        PercentTexts percentTexts;
        while (remaining != 0) {
            if (w.Tag == QLatin1String("Cancel")) {
                runCancelSequence(w, file);
                return;
            }
            if (w.isCloseRequested()) {
                file.close();
                return;
            }
            const std::int32_t request = remaining < ChunkSize + 1 ? remaining : ChunkSize;
            const QByteArray chunk = w.Inet2->GetChunk(request, 1);
            remaining -= request;
            showProgress(w, percentTexts, total, total - remaining);
            writeChunk(file, chunk);
            written += chunk.size();
        }
        w.Inet2->Release();
        // The countdown goes by the sizes requested; the file must hold what was announced.
        if (written != total)
            throw TransferError("The transfer ended after " + std::to_string(written) + " of "
                                + std::to_string(total) + " bytes");
        flushToDisk(file);
        file.close();
        putInPlace(partialFilePath(title), videoFilePath(title));

        w.Label8->setText(title);
        w.Label4->setText(QStringLiteral("File downloaded."));
        if (w.Combo1->currentText() != QLatin1String("FLV file"))
            showConversionWindow(w);

        w.imgPlay->setEnabled(true);
        w.btnDownload->setEnabled(true);
        w.Command1->setEnabled(true);
        w.Command4->setEnabled(false);
        w.pannelRelax->hide();
    } catch (const TransferError &error) {
        file.removeAfter(error);
        if (w.isCloseRequested()) {
            file.close();
            return;
        }
        runFailurePath(w, file, error.description());
    } catch (const std::exception &error) {
        if (w.isCloseRequested()) {
            file.close();
            return;
        }
        runFailurePath(w, file, QString::fromUtf8(error.what()));
    }
}

} // namespace Module1
