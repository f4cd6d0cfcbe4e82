#include "app/frmMain.h"

#include "app/Accessibility.h"
#include "app/AppearanceSetup.h"
#include "app/BuildConfig.h"
#include "app/DesktopReports.h"
#include "app/DottedLine.h"
#include "app/KeptBackground.h"
#include "app/ProgressLabel.h"
#include "app/StatusLine.h"
#include "app/Twips.h"
#include "app/WindowReturn.h"
#include "platform/ApplicationFolder.h"
#include "platform/ProgramEnd.h"
#include "platform/ShellOpen.h"
#include "retrieval/DownloadClick.h"
#include "retrieval/Inet.h"
#include "retrieval/TransferStatus.h"
#include "retrieval/WatchPage.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

// The icons and the banner are compiled into this library; a static library must ask for them.
static void loadArtwork()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

frmMain *theMainWindow = nullptr;

// The "Convert to:" list; the last item keeps the download unconverted.
const char *const ConversionTargets[] = {
    "AVI (MPEG4-DivX-Compatible)",
    "AVI (MPEG4-DivX-Best Quality)",
    "AVI (MPEG4-XviD-Compatible)",
    "AVI (MPEG4-XviD-Best Quality)",
    "iPOD Video (320x240) MPEG4",
    "iPOD Video2 (640x480) MPEG4",
    "iPhone Video",
    "iPOD Nano (MP3)",
    "iPOD Mini (MP3)",
    "iPOD Shuffle (MP3)",
    "MPEG (Max Compatible)",
    "MPEG (Best Quality)",
    "WMV(WindowsMedia-Compatible)",
    "WMV(WindowsMedia-Best Quality)",
    "RM (RealONE/RealPlayer)",
    "QuickTime MOV",
    "Sony PSP (Normal)",
    "Sony PSP (Excellent Quality)",
    "Sony PSP (Minimal Size)",
    "Sony PSP (PSP AVC)",
    "Zune MPEG-4 Video",
    "Zune MPEG-4 AVC",
    "Zune WMV",
    "3GP (for Mobile)",
    "3G2 (for Mobile)",
    "MP3 Sound (MP3)",
    "WAVE Sound (WAV)",
    "FLV file",
};

constexpr int FlvFileIndex = 27;

enum class Look { Opaque, Transparent };

// Places a label as designed. An opaque label fills its background, so its own repaints never
// reach the window's surface behind it.
template<typename Label = QLabel>
Label *makeLabel(QWidget *parent, const char *name, const QString &text, QRect place,
                 Qt::Alignment alignment = Qt::AlignLeft, Look look = Look::Opaque)
{
    auto *label = new Label(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(place);
    // A caption shows its text as it stands: a video title with markup in it is not rendered.
    label->setTextFormat(Qt::PlainText);
    // Each label keeps the place it was given; a fixed label whose text changes does not ask the
    // window to lay out again, which matters for the progress labels set after every chunk.
    label->setFixedSize(place.size());
    label->setAlignment(alignment | Qt::AlignTop);
    label->setAutoFillBackground(look == Look::Opaque);
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &text, QRect place)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setAutoFillBackground(true);
    return button;
}

} // namespace

frmMain::frmMain(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , m_exit(&platform::endProgramNow)
{
    loadArtwork();
    installAccessibleInterfaces();
    theMainWindow = this;
    setObjectName(QStringLiteral("frmMain"));
    // Set on the window itself, where a platform theme's font for the application cannot replace it.
    setFont(designedFont());
    setWindowTitle(QLatin1String(BuildConfig::ApplicationTitle));
    setWindowIcon(QIcon(QStringLiteral(":/quendal/icon-32.png")));
    setFixedSize(twipsToPixels(6120), twipsToPixels(3840));

    createWidgets();
    createInfoFrame();
    createButtons();
    setTabOrder();

    auto *videoTransfer = new Inet(this);
    // The video's body waits on the disk it goes to, and an answer the download must refuse for
    // its length is stopped at its headers.
    videoTransfer->setSpoolFolder(&platform::downloadFolder);
    videoTransfer->setLengthRequired(true);
    setTransfers(new Inet(this), videoTransfer);
    Inet1->setObjectName(QStringLiteral("Inet1"));
    Inet2->setObjectName(QStringLiteral("Inet2"));
    bindHandlers();
    Text1->setFocus();
    refreshAccessibleInterface(this);
}

frmMain::~frmMain()
{
    if (theMainWindow == this)
        theMainWindow = nullptr;
}

frmMain *frmMain::instance()
{
    return theMainWindow;
}

void frmMain::createWidgets()
{
    Label5 = makeLabel(this, "Label5", QString(), twipsRect(0, 0, 6135, 735));
    new KeptBackground(Label5, Qt::white);
    Label5->lower();

    Image1 = makeLabel(this, "Image1", QString(), twipsRect(90, -10, 1155, 750));
    Image1->setPixmap(QPixmap(QStringLiteral(":/quendal/banner.png")));
    new KeptBackground(Image1, Qt::white);

    Label4 =
        makeLabel(this, "Label4", QStringLiteral("..."), twipsRect(1560, 470, 4455, 255), Qt::AlignRight);
    new StatusLine(Label4); // it keeps the status line's colours readable on the band

    Line1 = new DottedLine(this);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setGeometry(0, twipsToPixels(720), twipsToPixels(6120), 1);
    new KeptBackground(Line1, Qt::white);

    Label1 = makeLabel(this, "Label1", QStringLiteral("YouTube URL:"), twipsRect(120, 865, 1095, 255),
                       Qt::AlignRight);

    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(twipsRect(1320, 840, 4725, 280));
    Text1->setToolTip(QStringLiteral("Enter YouTube Video URL..."));
    Label1->setBuddy(Text1); // its accessible name; the tooltip is its description
    // Opaque, so typing and the blinking cursor repaint the box alone, never the window behind it.
    Text1->setAutoFillBackground(true);

    Label2 =
        makeLabel(this, "Label2",
                  QStringLiteral("(Ex: http://%1/watch?v=quendal-sample)").arg(Module1::VideoServiceHost()),
                  twipsRect(1320, 1200, 4335, 255));

    Label6 = makeLabel(this, "Label6", QStringLiteral("Convert to:"), twipsRect(240, 1590, 975, 255),
                       Qt::AlignRight);

    Combo1 = new QComboBox(this);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setGeometry(twipsRect(1320, 1560, 4695, 315));
    Combo1->setEditable(false);
    Combo1->setMaxVisibleItems(28);
    Combo1->setAutoFillBackground(true);
    for (const char *target : ConversionTargets)
        Combo1->addItem(QLatin1String(target));
    nameByLabel(Label6, Combo1);

    pannelRelax = new QFrame(this);
    pannelRelax->setObjectName(QStringLiteral("pannelRelax"));
    pannelRelax->setGeometry(twipsRect(8520, 1200, 7335, 615));
    pannelRelax->setFrameShape(QFrame::NoFrame);
    new KeptBackground(pannelRelax, QColor(64, 64, 64));
    pannelRelax->hide();
    offerAsShowingOnlyWithinWindow(pannelRelax);

    Label10 = makeLabel(pannelRelax, "Label10",
                        QStringLiteral("Sit back and relax untill file is being Downloaded...."),
                        twipsRect(120, 120, 7095, 375), Qt::AlignHCenter, Look::Transparent);
    Label10->setFrameShape(QFrame::Box);
    QFont noticeFont = font();
    noticeFont.setPointSize(12);
    noticeFont.setBold(true);
    Label10->setFont(noticeFont);
    QPalette noticePalette = Label10->palette();
    noticePalette.setColor(QPalette::WindowText, palette().color(QPalette::HighlightedText));
    Label10->setPalette(noticePalette);
    offerAsShowingOnlyWithinWindow(Label10);

    Label8 = makeLabel(this, "Label8", QStringLiteral("Label8"), twipsRect(5880, 0, 1335, 255));
    Label8->hide();
}

void frmMain::createInfoFrame()
{
    Frame1 = new QGroupBox(QStringLiteral("Info"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twipsRect(120, 2040, 5895, 1215));
    Frame1->setAutoFillBackground(true);

    const auto right = Qt::AlignRight;
    const auto clear = Look::Transparent;
    HedLab[0] = makeLabel(Frame1, "HedLab_0", QStringLiteral("Video File size:"),
                          twipsRect(120, 240, 1215, 225), right, clear);
    lblSize = makeLabel(Frame1, "lblSize", QStringLiteral("0 Kb"), twipsRect(1440, 240, 1575, 255),
                        Qt::AlignLeft, clear);
    lblSize->setToolTip(QStringLiteral("Download File Size."));
    Label3[0] = makeLabel(Frame1, "Label3_0", QStringLiteral("File Saved:"), twipsRect(2520, 240, 1215, 255),
                          right, clear);
    lblSaved = makeLabel<ProgressLabel>(Frame1, "lblSaved", QStringLiteral("0 Kb"),
                                        twipsRect(3840, 240, 2415, 255), Qt::AlignLeft, clear);
    lblPercentage = makeLabel(Frame1, "lblPercentage", QStringLiteral("Progress:"),
                              twipsRect(-1440, 480, 2775, 255), right, clear);
    lblPercentage->setToolTip(QStringLiteral("Progress:"));
    // Set with the other figures after every chunk; like them, it reports its text as it paints it.
    Label7 = makeLabel<ProgressLabel>(Frame1, "Label7", QStringLiteral("0%"), twipsRect(1440, 480, 975, 255));
    Label3[1] = makeLabel(Frame1, "Label3_1", QStringLiteral("Fle Remaining:"),
                          twipsRect(1800, 480, 1935, 255), right, clear);
    lblLeft = makeLabel<ProgressLabel>(Frame1, "lblLeft", QStringLiteral("0 Kb"),
                                       twipsRect(3840, 480, 2415, 255), Qt::AlignLeft, clear);

    pb1 = new QProgressBar(Frame1);
    pb1->setObjectName(QStringLiteral("pb1"));
    pb1->setGeometry(twipsRect(120, 840, 5655, 255));
    pb1->setRange(0, 100);
    pb1->setValue(0);
    pb1->setTextVisible(false);
    // Otherwise a reader names it after its frame's caption, "Info".
    pb1->setAccessibleName(QStringLiteral("Download progress"));
}

void frmMain::createButtons()
{
    btnDownload =
        makeButton(this, "btnDownload", QStringLiteral("Download!"), twipsRect(120, 3360, 1095, 375));
    Command4 = makeButton(this, "Command4", QStringLiteral("Cancel"), twipsRect(1320, 3360, 1095, 375));
    Command4->setEnabled(false);
    imgPlay = makeButton(this, "imgPlay", QStringLiteral("Open..."), twipsRect(2520, 3360, 1095, 375));
    imgPlay->setEnabled(false);
    Command3 = makeButton(this, "Command3", QStringLiteral("About..."), twipsRect(3720, 3360, 1095, 375));
    Command1 = makeButton(this, "Command1", QStringLiteral("&Exit"), twipsRect(4920, 3360, 1095, 375));
}

void frmMain::setTabOrder()
{
    QWidget *const order[] = {Text1, imgPlay, Command3, Command4, btnDownload, Combo1, Command1};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void frmMain::bindHandlers()
{
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(Command3, &QPushButton::clicked, this, &frmMain::Command3_Click);
    connect(imgPlay, &QPushButton::clicked, this, &frmMain::imgPlay_Click);
    connect(Command4, &QPushButton::clicked, this, &frmMain::Command4_Click);
    connect(btnDownload, &QPushButton::clicked, this, &frmMain::downloadClicked);
    connect(Text1, &QLineEdit::textEdited, this, [this] { m_editedSinceRefill = true; });
    new WindowReturn(this, [this] { refillAddressOnReturn(); });
}

void frmMain::setTransfers(HttpTransfer *inet1, HttpTransfer *inet2)
{
    if (Inet2)
        disconnect(Inet2, nullptr, this, nullptr);
    for (HttpTransfer *old : {Inet1, Inet2}) {
        if (old && old != inet1 && old != inet2)
            old->deleteLater();
    }
    Inet1 = inet1;
    Inet2 = inet2;
    Inet1->setParent(this);
    Inet2->setParent(this);
    connect(Inet2, &HttpTransfer::StateChanged, this,
            [this](short state) { Inet2_StateChanged(*this, state); });
}

void frmMain::downloadClicked()
{
    // A click while a download still stops is declined by the handler; it is no download of its own.
    if (!m_desktop || m_downloadActive) {
        btnDownload_Click(*this);
        return;
    }
    m_desktop->downloadStarted();
    btnDownload_Click(*this);
    m_desktop->downloadEnded();
}

void frmMain::enableDesktopReports(const QDBusConnection &bus, bool notifications)
{
    delete m_desktop;
    m_desktop = new DesktopReports(
        *this, bus, notifications ? DesktopReports::Notifications::On : DesktopReports::Notifications::Off);
}

void frmMain::setExitFunction(std::function<void()> exitFunction)
{
    m_exit = std::move(exitFunction);
}

void frmMain::Form_Load()
{
    setWindowTitle(QStringLiteral("%1 %2.%3.%4")
                       .arg(QLatin1String(BuildConfig::ApplicationTitle))
                       .arg(BuildConfig::VersionMajor)
                       .arg(BuildConfig::VersionMinor)
                       .arg(BuildConfig::VersionRevision));
    Label4->setText(QStringLiteral("Status: Welcome!"));
    Tag = QString();
    Combo1->setCurrentIndex(FlvFileIndex);
}

int frmMain::HyperJump(const QString &url)
{
    return platform::shellOpen(url);
}

// At every repaint of the window's own surface the address box takes the clipboard's text. It is
// set only when it differs: setting a line edit repaints it, and nothing here may feed a loop.
void frmMain::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    refillAddressFromClipboard();
}

namespace {

QString clipboardText()
{
    if (const QClipboard *clipboard = QGuiApplication::clipboard()) {
        const QMimeData *data = clipboard->mimeData(QClipboard::Clipboard);
        if (data && data->hasText())
            return data->text();
    }
    return QString();
}

} // namespace

void frmMain::refillAddressFromClipboard()
{
    setAddressFromClipboard(clipboardText());
}

// The window shows itself again (exposed, restored, activated), where Qt may not repaint it: the
// box takes the clipboard as a repaint would, unless the user is typing in it. Typing: the box
// has the window's focus and was edited since the last refill, and the clipboard still holds what
// that refill took (a new copy made elsewhere is what the user came back with, and wins).
void frmMain::refillAddressOnReturn()
{
    const QString text = clipboardText();
    if (m_editedSinceRefill && focusWidget() == Text1 && text == m_lastRefillText)
        return;
    setAddressFromClipboard(text);
}

void frmMain::setAddressFromClipboard(const QString &text)
{
    m_lastRefillText = text;
    m_editedSinceRefill = false;
    if (Text1->text() != text)
        Text1->setText(text);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    if (!m_downloadActive) {
        event->accept();
        return;
    }
    // A download is still on the stack of this very event loop: stop its request and let it
    // close its file and unwind; the window closes for good once it has returned.
    m_closeRequested = true;
    hide();
    Inet2->Cancel();
    event->ignore();
}

void frmMain::finishPendingClose()
{
    if (!m_closeRequested || m_downloadActive)
        return;
    // The window was hidden when the close came, so Qt will not count it as the last one closed:
    // the program ends here, as a close of an idle window ends it.
    QTimer::singleShot(0, this, [this] {
        close();
        if (QGuiApplication::quitOnLastWindowClosed())
            QCoreApplication::quit();
    });
}

void frmMain::Command1_Click()
{
    m_exit();
}

// When the desktop cannot open what a button asks for, the status line says so and why.
static platform::OpenFailure sayOnStatusLine(frmMain *window, const char *what)
{
    return [window = QPointer<frmMain>(window), what](const QString &reason) {
        if (window)
            window->Label4->setText(QStringLiteral("Could not open %1: %2").arg(QLatin1String(what), reason));
    };
}

void frmMain::Command3_Click()
{
    platform::shellOpen(QLatin1String(BuildConfig::AboutPageAddress), sayOnStatusLine(this, "the web page"));
}

void frmMain::imgPlay_Click()
{
    platform::shellOpen(platform::downloadFolder(), sayOnStatusLine(this, "the download folder"));
}

void frmMain::Command4_Click()
{
    Tag = QStringLiteral("Cancel");
    pannelRelax->hide();
    pb1->setValue(0);
    lblSize->setText(QStringLiteral("0 Kb"));
    lblSaved->setText(QStringLiteral("0 Kb"));
    lblLeft->setText(QStringLiteral("0 Kb"));
    Label7->setText(QStringLiteral("0%"));
    Command4->setEnabled(false);
    btnDownload->setEnabled(true);
    Command1->setEnabled(true);
}
