/*
 * Runs one conversion in a small modal dialog whose only visible parts are its caption and a
 * progress bar. Form_Load creates the AVC converter on the dialog's Timer1, wires its signals and
 * starts the conversion; AVC1_Complete moves the bar to 80 and restarts the timer, whose next tick
 * calls finish, which writes the result to frmMain's Label4 and closes the dialog. Until
 * m_finished is set, reject, done and closeEvent refuse to close it. showConversionWindow calls
 * Form_Load before exec, so a conversion that never started skips the modal loop entirely.
 */
#include "conversion/frmConvert.h"

#include "app/Accessibility.h"
#include "app/MessageBox.h"
#include "app/Twips.h"
#include "app/WindowPlacement.h"
#include "app/frmMain.h"
#include "conversion/ConversionHandOff.h"
#include "conversion/ConversionPresets.h"
#include "converter/AVC.h"
#include "platform/ApplicationFolder.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

frmConvert::frmConvert(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    installAccessibleInterfaces();
    setObjectName(QStringLiteral("frmConvert"));
    setWindowTitle(QStringLiteral("Converting..."));
    setModal(true);
    setFixedSize(twipsToPixels(4560), twipsToPixels(630));

    pb2 = new QProgressBar(this);
    pb2->setObjectName(QStringLiteral("pb2"));
    pb2->setGeometry(twipsRect(120, 120, 4335, 375));
    pb2->setRange(0, 100);
    pb2->setValue(0);
    pb2->setTextVisible(false);
    pb2->setAccessibleName(QStringLiteral("Conversion progress"));

    // Both lie below the visible area: the user sees only the caption and the bar. Neither takes
    // the keyboard focus nor is offered to a screen reader as showing.
    Text1 = new QLineEdit(QStringLiteral("Text1"), this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(twipsRect(120, 1080, 3135, 375));
    Command1 = new QPushButton(QStringLiteral("Command1"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twipsRect(2640, 2040, 1095, 615));
    Command1->setAutoDefault(false);
    for (QWidget *unseen : {static_cast<QWidget *>(Text1), static_cast<QWidget *>(Command1)}) {
        unseen->setFocusPolicy(Qt::NoFocus);
        offerAsShowingOnlyWithinWindow(unseen);
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The 1000 ms holds only until the encoder starts: AVC's RunProcess resets the interval to its
    // poll interval and starts the same timer.
    Timer1->setInterval(1000);
    // AVC's constructor connects its poll to this timer too, so every tick reaches both;
    // Timer1_Timer returns at once while ConversionRunning is set.
    connect(Timer1, &QTimer::timeout, this, &frmConvert::Timer1_Timer);
}

frmConvert::~frmConvert() = default;

void frmConvert::Form_Load()
{
    frmMain &main = *frmMain::instance();
    Text1->setText(main.Label8->text());
    // Owned by the dialog, so the converter, and any encoder it still runs, goes away when the
    // dialog is destroyed.
    AVC1 = std::make_unique<AVC>(Timer1);
    connect(AVC1.get(), &AVC::Complete, this, &frmConvert::AVC1_Complete);
    connect(AVC1.get(), &AVC::ErrorEvent, this, &frmConvert::AVC1_ErrorEvent);
    pb2->setValue(20);
    // Set before ConvertFLV, which clears it again when the preset name is unknown.
    ConversionRunning = true;
    // The file name in Label8 carries no extension; "clip" becomes the download folder's path
    // followed by "clip.flv".
    const QString source = platform::downloadFolder() + Text1->text() + QStringLiteral(".flv");
    ConvertFLV(main.Combo1->currentText(), source);

    // A started conversion arms the timer. Without it nothing would ever close the window: it
    // never got going, so it finishes at once with the reason on the status line.
    if (!Timer1->isActive() && !m_finished) {
        // Used when no ErrorEvent supplied a reason.
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("Unable to start cnvrtWin32.dll");
        finish(QStringLiteral("Error: ") + m_failure);
    }
}

void frmConvert::ConvertFLV(const QString &FormatType, const QString &SrcPath)
{
    const ConversionPreset *preset = findConversionPreset(FormatType);
    if (!preset) {
        ConversionRunning = false;
        // Kept so that Form_Load, seeing no running timer, finishes with "Error: <name> is not
        // defined." on the status line.
        m_failure = FormatType + QStringLiteral(" is not defined.");
        MessageBox::information(this, QStringLiteral("Not Supported"), QStringLiteral("Error: ") + m_failure,
                                QMessageBox::Warning);
        return;
    }
    // AVC1 is freshly built by Form_Load, so only the preset's own settings are set.
    applyConversionPreset(*preset, *AVC1);
    AVC1->SourceFile(SrcPath);
    AVC1->DestFile(convertedFilePath(SrcPath, *preset));
    // true adds "-y", letting the encoder overwrite an existing output file.
    AVC1->ConvertMedia(true);
}

void frmConvert::AVC1_Complete()
{
    ConversionRunning = false;
    pb2->setValue(80);
    // AVC stopped the timer just before raising Complete; restarting it lets the next tick close
    // the window after the bar has shown 80.
    Timer1->start();
}

// Raised when the conversion cannot start (a missing path or encoder, a failed start), and by a
// finished encoder run that failed, just before Complete.
void frmConvert::AVC1_ErrorEvent(const QString &ErrorMessage)
{
    // AVC raises ErrorEvent before Complete, so the reason is stored before Timer1_Timer reads it;
    // a later error replaces an earlier one.
    m_failure = ErrorMessage;
}

void frmConvert::Timer1_Timer()
{
    if (ConversionRunning)
        return;
    finish(m_failure.isEmpty() ? QStringLiteral("Done!") : QStringLiteral("Error: ") + m_failure);
}

void frmConvert::finish(const QString &statusText)
{
    // Set before done is called, so the overridden done lets the close through.
    m_finished = true;
    Timer1->stop();
    frmMain::instance()->Label4->setText(statusText);
    // When finish is reached from Form_Load the dialog has not been shown yet, so nothing is
    // closed and showConversionWindow skips exec.
    if (isVisible())
        QDialog::done(QDialog::Accepted);
}

void frmConvert::reject()
{
    if (m_finished)
        QDialog::reject();
}

void frmConvert::done(int result)
{
    if (m_finished)
        QDialog::done(result);
}

void frmConvert::closeEvent(QCloseEvent *event)
{
    if (m_finished)
        event->accept();
    else
        event->ignore();
}

void frmConvert::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    centreOnScreen(this);
}

void showConversionWindow(frmMain &owner)
{
    // A stack object: returning destroys it together with AVC1.
    frmConvert window(&owner);
    window.Form_Load();
    if (!window.isFinished())
        window.exec();
}
