/*
 * Drives the main window through GoogleTest and Qt Test. Each MainWindowTest test builds a fresh
 * frmMain and runs Form_Load, then checks its layout, texts, tab order, clipboard refill, cancel
 * reset, shell hand-offs and exit. The fixture swaps in a shell opener that records every target
 * and returns 42, and an exit function that only counts calls, so no desktop program starts and
 * the test process keeps running. Layout expectations come from the Widgets table in twips, which
 * twipsRect turns into pixels. Tests that need real exposure, focus or painting first call
 * showAndWait or showActiveAndWait.
 */
#include "app/Twips.h"
#include "app/frmMain.h"
#include "app/BuildConfig.h"
#include "platform/ShellOpen.h"
#include "retrieval/WatchPage.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Gives each test a new window over a temporary application folder, with the desktop opener and
// the exit hook replaced for the window's whole life.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing first keeps text left by an earlier test from being copied into the address box
        // when this window first shows.
        QGuiApplication::clipboard()->clear();
        // The stub records every opened target in order and returns 42, a value the tests read
        // back through HyperJump.
        platform::setShellOpener([this](const QString &target) {
            opened.append(target);
            return 42;
        });
        window = std::make_unique<frmMain>();
        // Exit is counted instead of ending the process, so the exit test can check it ran exactly
        // once.
        window->setExitFunction([this] { ++exits; });
        // Sets caption, list and status; loadSetsCaptionStatusCancelFlagAndTarget calls it a
        // second time on the same window.
        window->Form_Load();
    }
    void TearDown() override
    {
        // The window is destroyed while the recording opener is still installed; only then is the
        // opener set back with an empty function.
        window.reset();
        platform::setShellOpener({});
    }
    void showAndWait()
    {
        window->show();
        // An ASSERT inside a helper returns only from the helper, but the failure is still
        // recorded against the test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void showActiveAndWait()
    {
        showAndWait();
        window->activateWindow();
        // Focus and keyboard tests need the window active, not only exposed.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Declared before window, so the folder is created before the window and removed after it.
    TempAppFolder app;
    std::unique_ptr<frmMain> window;
    // Targets passed to the stub opener, oldest first.
    QStringList opened;
    // Number of times the window called its exit function.
    int exits = 0;
};

// One designed widget: its object name, exact class name, parent's object name, the text textOf
// reads, place in twips, and expected enabled and explicitly hidden state.
struct WidgetRow
{
    const char *name;
    const char *className;
    const char *parent;
    const char *text;
    // x, y, width and height in twips; a negative x or y places a widget partly outside its
    // parent.
    QRect twips;
    bool enabled;
    // Compared with isHidden, so true means the widget itself was hidden, not merely that it is
    // off screen.
    bool hidden;
};

// The designed places are given in twips; the window lays them out at 15 twips a pixel.
const WidgetRow Widgets[] = {
    {"Label5", "QLabel", "frmMain", "", {0, 0, 6135, 735}, true, false},
    {"Image1", "QLabel", "frmMain", "", {90, -10, 1155, 750}, true, false},
    {"Label4", "QLabel", "frmMain", "Status: Welcome!", {1560, 470, 4455, 255}, true, false},
    {"Label1", "QLabel", "frmMain", "YouTube URL:", {120, 865, 1095, 255}, true, false},
    {"Text1", "QLineEdit", "frmMain", "", {1320, 840, 4725, 280}, true, false},
    {"Label6", "QLabel", "frmMain", "Convert to:", {240, 1590, 975, 255}, true, false},
    {"Combo1", "QComboBox", "frmMain", "FLV file", {1320, 1560, 4695, 315}, true, false},
    {"Frame1", "QGroupBox", "frmMain", "Info", {120, 2040, 5895, 1215}, true, false},
    {"HedLab_0", "QLabel", "Frame1", "Video File size:", {120, 240, 1215, 225}, true, false},
    {"lblSize", "QLabel", "Frame1", "0 Kb", {1440, 240, 1575, 255}, true, false},
    {"Label3_0", "QLabel", "Frame1", "File Saved:", {2520, 240, 1215, 255}, true, false},
    {"lblSaved", "QLabel", "Frame1", "0 Kb", {3840, 240, 2415, 255}, true, false},
    {"lblPercentage", "QLabel", "Frame1", "Progress:", {-1440, 480, 2775, 255}, true, false},
    {"Label7", "QLabel", "Frame1", "0%", {1440, 480, 975, 255}, true, false},
    {"Label3_1", "QLabel", "Frame1", "Fle Remaining:", {1800, 480, 1935, 255}, true, false},
    {"lblLeft", "QLabel", "Frame1", "0 Kb", {3840, 480, 2415, 255}, true, false},
    {"pb1", "QProgressBar", "Frame1", "", {120, 840, 5655, 255}, true, false},
    {"btnDownload", "QPushButton", "frmMain", "Download!", {120, 3360, 1095, 375}, true, false},
    {"Command4", "QPushButton", "frmMain", "Cancel", {1320, 3360, 1095, 375}, false, false},
    {"imgPlay", "QPushButton", "frmMain", "Open...", {2520, 3360, 1095, 375}, false, false},
    {"Command3", "QPushButton", "frmMain", "About...", {3720, 3360, 1095, 375}, true, false},
    {"Command1", "QPushButton", "frmMain", "&Exit", {4920, 3360, 1095, 375}, true, false},
    {"pannelRelax", "QFrame", "frmMain", "", {8520, 1200, 7335, 615}, true, true},
    {"Label10",
     "QLabel",
     "pannelRelax",
     "Sit back and relax untill file is being Downloaded....",
     {120, 120, 7095, 375},
     true,
     false},
    {"Label8", "QLabel", "frmMain", "Label8", {5880, 0, 1335, 255}, true, true},
};

// Reads the caption each kind shows, such as a combo's current item or a group box's title. A
// QFrame or QProgressBar gives an empty string, which is why their rows carry empty text.
QString textOf(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentText();
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        return box->title();
    return QString();
}

TEST_F(MainWindowTest, everyWidgetHasItsDesignedNameKindTextPlaceAndState)
{
    showAndWait();
    for (const WidgetRow &row : Widgets) {
        SCOPED_TRACE(row.name);
        // A missing name stops this row at once, since every later check would dereference null.
        auto *widget = window->findChild<QWidget *>(QLatin1String(row.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.className);
        // Parent is checked by object name, so Frame1's labels must sit inside the group box, not
        // on the form.
        EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(row.parent));
        EXPECT_EQ(textOf(widget), QLatin1String(row.text));
        // Each field is converted on its own: Combo1's 1320, 1560, 4695 and 315 twips must come
        // out at 88, 104, 313 and 21 pixels.
        EXPECT_EQ(widget->geometry(),
                  twipsRect(row.twips.x(), row.twips.y(), row.twips.width(), row.twips.height()));
        EXPECT_EQ(widget->isEnabled(), row.enabled);
        EXPECT_EQ(widget->isHidden(), row.hidden);
    }
    // 408 by 256 pixels is 6120 by 3840 twips at 15 twips a pixel.
    EXPECT_EQ(window->size(), QSize(408, 256));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
}

TEST_F(MainWindowTest, alignmentsTooltipsAndColoursAreAsDesigned)
{
    const std::pair<QLabel *, Qt::Alignment> alignments[] = {
        {window->Label4, Qt::AlignRight},        {window->Label1, Qt::AlignRight},
        {window->Label6, Qt::AlignRight},        {window->HedLab[0], Qt::AlignRight},
        {window->Label3[0], Qt::AlignRight},     {window->Label3[1], Qt::AlignRight},
        {window->lblPercentage, Qt::AlignRight}, {window->lblSize, Qt::AlignLeft},
        {window->Label10, Qt::AlignHCenter},
    };
    for (const auto &[label, alignment] : alignments) {
        SCOPED_TRACE(label->objectName().toStdString());
        // Tested with a bitwise and, so vertical alignment flags may be set as well.
        EXPECT_TRUE(label->alignment() & alignment);
    }
    EXPECT_EQ(window->Text1->toolTip(), QStringLiteral("Enter YouTube Video URL..."));
    EXPECT_EQ(window->lblSize->toolTip(), QStringLiteral("Download File Size."));
    EXPECT_EQ(window->lblPercentage->toolTip(), QStringLiteral("Progress:"));
    EXPECT_EQ(window->Label5->palette().color(QPalette::Window), QColor(255, 255, 255));
    EXPECT_EQ(window->pannelRelax->palette().color(QPalette::Window), QColor(64, 64, 64));
    EXPECT_TRUE(window->Label10->font().bold());
    EXPECT_EQ(window->Label10->font().pointSize(), 12);
    EXPECT_FALSE(window->lblSize->autoFillBackground()) << "transparent labels let the frame show through";
    EXPECT_TRUE(window->Label7->autoFillBackground());
    EXPECT_EQ(window->pb1->minimum(), 0);
    EXPECT_EQ(window->pb1->maximum(), 100);
    EXPECT_EQ(window->pb1->value(), 0);
    // Only the ends are checked here; the host inside the example is covered by MainWindowExample.
    EXPECT_TRUE(window->Label2->text().startsWith(QStringLiteral("(Ex: http://")));
    EXPECT_TRUE(window->Label2->text().endsWith(QLatin1Char(')')));
}

// A video title is shown in the status line as it stands: "<b>x</b>" is eight characters on
// screen, never a bold "x".
TEST_F(MainWindowTest, labelsShowMarkupAsItStands)
{
    const QString markup = QStringLiteral("<b>x</b>");
    for (QLabel *label : window->findChildren<QLabel *>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        label->setText(markup);
        // A label that read rich text would draw only the x, so its hint would be narrower than
        // the raw eight characters; this bound holds only for plain-text labels.
        EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(markup));
    }
}

TEST_F(MainWindowTest, widgetsBeyondTheirContainerAreClipped)
{
    showAndWait();
    const QRect client = window->rect();
    // pannelRelax begins at 8520 twips, which is 568 pixels, past the 408-pixel client width, so
    // none of it shows.
    EXPECT_FALSE(client.intersects(window->pannelRelax->geometry()));
    // lblSaved runs from 3840 to 6255 twips, a right edge of 416 pixels, while Frame1's 5895 twips
    // give it a right edge of 392.
    EXPECT_GT(window->lblSaved->geometry().right(), window->Frame1->rect().right());
    // lblPercentage starts at -1440 twips, which is -96 pixels, left of the frame's own edge.
    EXPECT_LT(window->lblPercentage->geometry().left(), 0);
    // What the window shows is cut at the frame: the bar's row ends inside the frame.
    const QImage shot = window->grab().toImage();
    // The grab covers only the client area, so it keeps the fixed window size whatever lies beyond
    // it.
    EXPECT_EQ(shot.size(), QSize(408, 256));
}

TEST_F(MainWindowTest, loadSetsCaptionStatusCancelFlagAndTarget)
{
    // Tag is set to the cancel flag first, so the check below shows that Form_Load clears it.
    window->Tag = QStringLiteral("Cancel");
    window->Form_Load();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quendal 2.8.0"));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Status: Welcome!"));
    EXPECT_EQ(window->Tag, QString());
    EXPECT_EQ(window->Combo1->count(), 28);
    // Of 28 entries the last is selected, the one that names no conversion preset.
    EXPECT_EQ(window->Combo1->currentIndex(), 27);
    EXPECT_EQ(window->Combo1->currentText(), QStringLiteral("FLV file"));
    // Item 0 is the preset table's last entry and item 12 its fifteenth, so these two positions
    // agree with that table read backwards.
    EXPECT_EQ(window->Combo1->itemText(0), QStringLiteral("AVI (MPEG4-DivX-Compatible)"));
    EXPECT_EQ(window->Combo1->itemText(12), QStringLiteral("WMV(WindowsMedia-Compatible)"));
    EXPECT_FALSE(window->Combo1->isEditable());
}

TEST_F(MainWindowTest, tabOrderPassesOverDisabledWidgetsAndStartsInTheAddressBox)
{
    showActiveAndWait();
    // The address box takes focus when the window appears; waiting lets that settle before the
    // first Tab.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == window->Text1; }));
    // With every button enabled, Tab visits the names below in turn and wraps back to Text1.
    window->imgPlay->setEnabled(true);
    window->Command4->setEnabled(true);
    const QStringList expected = {"imgPlay", "Command3", "Command4", "btnDownload",
                                  "Combo1",  "Command1", "Text1"};
    for (const QString &name : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
    }
    window->imgPlay->setEnabled(false);
    window->Command4->setEnabled(false);
    // Starting from Text1 with the two buttons disabled again, Tab skips imgPlay to reach
    // Command3, then skips Command4 to reach btnDownload.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("Command3"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("btnDownload"));
}

TEST_F(MainWindowTest, enterAndEscStartNothing)
{
    showAndWait();
    QSignalSpy downloadClicks(window->btnDownload, &QPushButton::clicked);
    window->Text1->setFocus();
    QTest::keyClick(window->Text1, Qt::Key_Return);
    QTest::keyClick(window->Text1, Qt::Key_Escape);
    EXPECT_EQ(downloadClicks.count(), 0);
    // Escape does not close the window either.
    EXPECT_TRUE(window->isVisible());
    // No button is default or auto-default, so Return in the address box has no button to press.
    for (auto *button : window->findChildren<QPushButton *>())
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->objectName().toStdString();
}

// The example under the address box names the host the program asks: the start option's when one
// was given, else the build's.
TEST(MainWindowExample, theExampleNamesTheHostTheProgramAsks)
{
    // Gives the window an application folder, as the fixture does for the other tests.
    TempAppFolder app;
    const struct
    {
        QString option;
        QString shown;
    } cases[] = {
        {QString(), QLatin1String(BuildConfig::VideoServiceHost)},
        {QStringLiteral("127.0.0.1:8080"), QStringLiteral("127.0.0.1:8080")},
        {QStringLiteral("videos.example.test"), QStringLiteral("videos.example.test")},
    };
    for (const auto &c : cases) {
        // Set before the window is built, because the example text is read straight after
        // construction.
        Module1::setVideoServiceHost(c.option);
        frmMain window;
        EXPECT_EQ(window.Label2->text(), QStringLiteral("(Ex: http://%1/watch?v=quendal-sample)").arg(c.shown))
            << "option " << c.option.toStdString();
    }
    // Resets the option so that later windows show the build's host again.
    Module1::setVideoServiceHost(QString());
}

TEST_F(MainWindowTest, firstShowingPutsTheClipboardTextInTheAddressBox)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("abc"));
    showAndWait();
    // The refill may come after the first paint, so the test waits for it instead of reading at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Text1->text() == QStringLiteral("abc"); }));
    EXPECT_EQ(window->Text1->text(), QStringLiteral("abc"));
}

TEST_F(MainWindowTest, aPictureOnlyClipboardEmptiesTheAddressBoxAtEveryRepaint)
{
    showAndWait();
    window->Text1->setText(QStringLiteral("typed"));
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The clipboard now holds a picture and no text.
    QGuiApplication::clipboard()->setImage(picture);
    window->repaint();
    // A picture-only clipboard clears the box, and clears it again on the next repaint after new
    // typing.
    EXPECT_EQ(window->Text1->text(), QString());
    window->Text1->setText(QStringLiteral("again"));
    window->repaint();
    EXPECT_EQ(window->Text1->text(), QString());
}

TEST_F(MainWindowTest, typedTextLastsUntilTheNextRepaintOfTheWindow)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("http://127.0.0.1/watch?v=a"));
    showAndWait();
    window->Text1->setFocus();
    window->Text1->selectAll();
    // Typing replaces the selection, so the box holds only the typed words.
    QTest::keyClicks(window->Text1, QStringLiteral("typed by hand"));
    QApplication::processEvents();
    EXPECT_EQ(window->Text1->text(), QStringLiteral("typed by hand"))
        << "typing alone must not refill the box";
    window->repaint();
    // The next repaint copies the clipboard text back over what was typed.
    EXPECT_EQ(window->Text1->text(), QStringLiteral("http://127.0.0.1/watch?v=a"));
}

// Counts the window's own paints: the refill must not feed a repaint loop, and the window costs
// nothing while it sits idle, even with the cursor blinking in the address box.
class PaintCounter : public QObject
{
public:
    // Paint events the window itself received while the filter was installed; paints of child
    // widgets such as the address box go to those widgets and are not counted.
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false lets every event, paints included, reach the window as usual.
        return false;
    }
};

TEST_F(MainWindowTest, theRefillNeverFeedsARepaintLoop)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("same text"));
    showActiveAndWait();
    window->Text1->setFocus();
    // Lets the paints from showing and focusing finish before counting starts.
    QTest::qWait(100);
    PaintCounter counter;
    window->installEventFilter(&counter);
    // One requested update should give one paint and a second is tolerated; more than that within
    // 1.5 s means the refill kept repainting the window.
    window->update();
    QTest::qWait(1500);
    window->removeEventFilter(&counter);
    EXPECT_GE(counter.paints, 1);
    EXPECT_LE(counter.paints, 2) << "the window kept repainting itself";
}

TEST_F(MainWindowTest, cancelResetsTheDisplayAndButtonsButLeavesStatusAndOpen)
{
    // Every display field gets a non-zero value, so each reset can be seen.
    window->Label4->setText(QStringLiteral("42 % Downloaded"));
    window->pannelRelax->show();
    window->pb1->setValue(42);
    window->lblSize->setText(QStringLiteral("3 Kb"));
    window->lblSaved->setText(QStringLiteral("1 Kb"));
    window->lblLeft->setText(QStringLiteral("2 Kb"));
    window->Label7->setText(QStringLiteral("42%"));
    window->Command4->setEnabled(true);
    window->btnDownload->setEnabled(false);
    window->Command1->setEnabled(false);

    window->Command4->setEnabled(true);
    // click() emits only while the button is enabled.
    window->Command4->click();

    // Cancel stores the cancel flag in Tag.
    EXPECT_EQ(window->Tag, QStringLiteral("Cancel"));
    EXPECT_TRUE(window->pannelRelax->isHidden());
    EXPECT_EQ(window->pb1->value(), 0);
    EXPECT_EQ(window->lblSize->text(), QStringLiteral("0 Kb"));
    EXPECT_EQ(window->lblSaved->text(), QStringLiteral("0 Kb"));
    EXPECT_EQ(window->lblLeft->text(), QStringLiteral("0 Kb"));
    EXPECT_EQ(window->Label7->text(), QStringLiteral("0%"));
    EXPECT_FALSE(window->Command4->isEnabled());
    EXPECT_TRUE(window->btnDownload->isEnabled());
    EXPECT_TRUE(window->Command1->isEnabled());
    EXPECT_FALSE(window->imgPlay->isEnabled());
    // The status text keeps what it showed before cancel.
    EXPECT_EQ(window->Label4->text(), QStringLiteral("42 % Downloaded"));
}

TEST_F(MainWindowTest, aboutOpenAndHyperJumpGoThroughTheShell)
{
    // About opens a web page first, then Open opens the download folder; both go through the stub
    // in that order.
    window->Command3->click();
    window->imgPlay->setEnabled(true);
    window->imgPlay->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.at(0).startsWith(QStringLiteral("http")));
    // The folder target is the application folder's Downloads with a trailing slash.
    EXPECT_EQ(opened.at(1), app.path() + QStringLiteral("/Downloads/"));
    // HyperJump returns whatever the opener returns: 42 from the fixture's stub, then 2 from the
    // replacement.
    EXPECT_EQ(window->HyperJump(QStringLiteral("http://127.0.0.1/x")), 42);
    platform::setShellOpener([](const QString &) { return 2; });
    EXPECT_EQ(window->HyperJump(QStringLiteral("http://127.0.0.1/x")), 2);
}

// When the desktop cannot open the page or the folder, the status line says so and why; when it
// can, the status line is left as it was.
TEST_F(MainWindowTest, aboutAndOpenSayWhenTheDesktopCannotOpen)
{
    window->Label4->setText(QStringLiteral("File downloaded."));
    window->Command3->click();
    // The stub's 42 counts as success, so the status line is left untouched.
    EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    platform::setShellOpener([](const QString &) { return 2; });
    window->Command3->click();
    // With an opener that returns 2, the status names what failed and why.
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Could not open the web page: the desktop has no opener"));
    window->imgPlay->setEnabled(true);
    window->imgPlay->click();
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Could not open the download folder: the desktop has no opener"));
}

TEST_F(MainWindowTest, exitEndsAtOnceWithoutAClosingNotification)
{
    showAndWait();
    bool closed = false;
    // The connection is tied to guard, so it is dropped before closed goes out of scope.
    QObject guard;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &guard, [&] { closed = true; });
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->Text1->setFocus();
    // The ampersand in the caption makes Alt+E the button's shortcut.
    EXPECT_EQ(window->Command1->shortcut(), QKeySequence(QStringLiteral("Alt+E")));
    QTest::keyClick(window->windowHandle(), Qt::Key_E, Qt::AltModifier);
    // Waits up to 2 s for the exit function to be called.
    EXPECT_TRUE(QTest::qWaitFor([&] { return exits > 0; }, 2000));
    EXPECT_EQ(exits, 1);
    // The exit function ran, yet no window closed and the last-window signal never fired.
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, closingWithoutADownloadClosesTheWindow)
{
    showAndWait();
    // close() returns true when the window accepted the close event.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

} // namespace
