// What the windows tell assistive technology, read through the accessibility interfaces that Qt's
// AT-SPI bridge hands to a screen reader, and the events the status line sends it. The program runs
// on a virtual X server of its own with Qt's AT-SPI bridge connected to an accessibility bus of its
// own; the events a test watches are taken from the bridge's place and recorded.
#include "app/frmMain.h"
#include "conversion/ConversionHandOff.h"
#include "conversion/frmConvert.h"
#include "support/AccessibilityBus.h"
#include "support/ScriptedWindow.h"
#include "support/TempAppFolder.h"
#include "support/Xvfb.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <vector>

namespace {

// One event as the handler saw it; the object pointer is only compared, never followed.
struct Reported
{
    QObject *object;
    QAccessible::Event type;
    QString text; // the name an event reports, or what an announcement says
};

std::vector<Reported> &reported()
{
    // Shared by the installed handler and ReaderListening; each listener clears it at both ends so
    // that no test sees another's events.
    static std::vector<Reported> events;
    return events;
}

void recordEvent(QAccessibleEvent *event)
{
    QString text;
    // Only name and description changes, and announcements where Qt has them, carry text; other
    // events are kept with empty text.
    if (event->type() == QAccessible::NameChanged || event->type() == QAccessible::DescriptionChanged) {
        // The interface can be null, and the text then stays empty.
        if (QAccessibleInterface *iface = event->accessibleInterface())
            text = iface->text(event->type() == QAccessible::NameChanged ? QAccessible::Name
                                                                         : QAccessible::Description);
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (event->type() == QAccessible::Announcement)
        text = static_cast<QAccessibleAnnouncementEvent *>(event)->message();
#endif
    reported().push_back({event->object(), event->type(), text});
}

// While it lives, every event is recorded instead of going to the bridge.
class ReaderListening
{
public:
    // installUpdateHandler hands back the handler it replaces, which the destructor puts back, so
    // events go to the bridge again once the listener ends.
    ReaderListening()
        : m_previous(QAccessible::installUpdateHandler(&recordEvent))
    {
        reported().clear();
    }
    ~ReaderListening()
    {
        QAccessible::installUpdateHandler(m_previous);
        reported().clear();
    }
    ReaderListening(const ReaderListening &) = delete;
    ReaderListening &operator=(const ReaderListening &) = delete;

    // The texts of the events of this type that came from object, in order.
    static QStringList texts(const QObject *object, QAccessible::Event type)
    {
        QStringList found;
        for (const Reported &event : reported()) {
            // Matched by object and type alone; the order of arrival is kept.
            if (event.object == object && event.type == type)
                found.append(event.text);
        }
        return found;
    }

private:
    QAccessible::UpdateHandler m_previous;
};

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

class AccessibleWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a fresh main window, loaded as the program loads it, in its own temporary
        // application folder.
        window = std::make_unique<frmMain>();
        window->Form_Load();
    }
    void showAndWait()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Lets pending events, such as the first paints, run before the test looks.
        QApplication::processEvents();
    }

    // Declared before window, so the window is destroyed first while the temporary folder still
    // exists.
    TempAppFolder app;
    std::unique_ptr<frmMain> window;
};

using WidgetOf = QWidget *(*)(frmMain &);

struct Described
{
    const char *what;
    WidgetOf widget;
    QAccessible::Role role;
    const char *name;
    const char *description;
};

// One row per widget: its name in failure output, how to reach it, and the role, name and
// description it must offer; an empty description must read as empty text.
const Described Widgets[] = {
    {"window", [](frmMain &w) -> QWidget * { return &w; }, QAccessible::Window, "Quendal 2.8.0", ""},
    {"address box", [](frmMain &w) -> QWidget * { return w.Text1; }, QAccessible::EditableText, "YouTube URL:",
     "Enter YouTube Video URL..."},
    {"list", [](frmMain &w) -> QWidget * { return w.Combo1; }, QAccessible::ComboBox, "Convert to:", "FLV file"},
    {"progress bar", [](frmMain &w) -> QWidget * { return w.pb1; }, QAccessible::ProgressBar, "Download progress",
     ""},
    {"status line", [](frmMain &w) -> QWidget * { return w.Label4; }, QAccessible::StatusBar, "Status: Welcome!",
     ""},
    {"download button", [](frmMain &w) -> QWidget * { return w.btnDownload; }, QAccessible::Button, "Download!",
     ""},
};

void expectDescribed(frmMain &window)
{
    for (const Described &row : Widgets) {
        // Names the row in any failure below; an ASSERT here ends only this call.
        SCOPED_TRACE(row.what);
        QAccessibleInterface *iface = accessible(row.widget(window));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), row.role);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(row.name));
        EXPECT_EQ(iface->text(QAccessible::Description), QString::fromUtf8(row.description));
    }
}

TEST_F(AccessibleWindowTest, eachWidgetIsOfferedWithItsRoleNameAndDescription)
{
    showAndWait();
    expectDescribed(*window);
    QAccessibleInterface *list = accessible(window->Combo1);
    EXPECT_EQ(list->text(QAccessible::Value), QStringLiteral("FLV file"));
    // The list's name comes through a label relation: exactly one, to Label6.
    const QList<QPair<QAccessibleInterface *, QAccessible::Relation>> labels = list->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->object(), window->Label6);
}

// A reader that listens while the window is built makes Qt create interfaces early, before the
// widgets are set up; the window still offers the ones it is meant to.
TEST(AccessibleWindowBuilt, whileAReaderListensIsOfferedAlike)
{
    TempAppFolder app;
    // The listener exists before the window is built, so Qt makes interfaces while the widgets are
    // still being set up.
    ReaderListening reader;
    frmMain window;
    window.Form_Load();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    expectDescribed(window);
}

TEST_F(AccessibleWindowTest, theListTellsItsCurrentItemAndOpensOnRequest)
{
    showAndWait();
    ReaderListening reader;
    window->Combo1->setCurrentText(QStringLiteral("QuickTime MOV"));
    QAccessibleInterface *list = accessible(window->Combo1);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Convert to:"));
    EXPECT_EQ(list->text(QAccessible::Value), QStringLiteral("QuickTime MOV"));
    EXPECT_EQ(list->text(QAccessible::Description), QStringLiteral("QuickTime MOV"));
    // Changing the current item reports one DescriptionChanged that carries the new item.
    EXPECT_EQ(ReaderListening::texts(window->Combo1, QAccessible::DescriptionChanged),
              QStringList {QStringLiteral("QuickTime MOV")});

    ASSERT_EQ(list->childCount(), 1);
    QAccessibleInterface *items = list->child(0);
    ASSERT_NE(items, nullptr);
    // The list's single child is the item view of its popup.
    EXPECT_EQ(items->object(), static_cast<QObject *>(window->Combo1->view()));
    EXPECT_EQ(list->indexOfChild(items), 0);
    QAccessibleActionInterface *actions = list->actionInterface();
    ASSERT_NE(actions, nullptr);
    // The press action toggles the popup: the first opens it, the second closes it. qWaitFor keeps
    // processing events until the view's visibility changes or it times out.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Combo1->view()->isVisible(); }));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Combo1->view()->isVisible(); }));
}

// The notice panel lies beyond the right edge of the window by design: shown during a download, it
// is still not offered as showing, nor anything in it; what lies inside the window is.
TEST_F(AccessibleWindowTest, whatLiesOutsideTheWindowIsNotOfferedAsShowing)
{
    showAndWait();
    // Shown as it is during a download, so that being hidden cannot be what makes it offscreen.
    window->pannelRelax->show(); // as a download does
    for (QWidget *outside : {static_cast<QWidget *>(window->pannelRelax), static_cast<QWidget *>(window->Label10)}) {
        SCOPED_TRACE(outside->objectName().toStdString());
        ASSERT_TRUE(outside->isVisible());
        const QAccessible::State state = accessible(outside)->state();
        // offscreen and invisible are separate flags: these widgets are shown, so not invisible,
        // yet they lie outside the window, so offscreen and not focusable.
        EXPECT_TRUE(state.offscreen);
        EXPECT_FALSE(state.invisible);
        EXPECT_FALSE(state.focusable);
    }
    EXPECT_EQ(accessible(window->Label10)->text(QAccessible::Name),
              QStringLiteral("Sit back and relax untill file is being Downloaded...."));
    // Label8 is hidden, which is reported as invisible.
    EXPECT_TRUE(accessible(window->Label8)->state().invisible) << "the hidden label";
    for (QWidget *inside : {static_cast<QWidget *>(window->Text1), static_cast<QWidget *>(window->lblSaved),
                            static_cast<QWidget *>(window->lblPercentage)}) {
        SCOPED_TRACE(inside->objectName().toStdString());
        const QAccessible::State state = accessible(inside)->state();
        EXPECT_FALSE(state.offscreen);
        EXPECT_FALSE(state.invisible);
    }
}

TEST_F(AccessibleWindowTest, theStatusLineReportsATextOnceWhenItIsPainted)
{
    showAndWait();
    ReaderListening reader;
    // Two texts set before any paint: neither is reported, and the name stays at what was last
    // painted.
    window->Label4->setText(QStringLiteral("Connecting..."));
    window->Label4->setText(QStringLiteral("Receiving data..."));
    EXPECT_TRUE(ReaderListening::texts(window->Label4, QAccessible::NameChanged).isEmpty())
        << "reported before it was painted";
    EXPECT_EQ(accessible(window->Label4)->text(QAccessible::Name), QStringLiteral("Status: Welcome!"))
        << "the name is what the screen shows";
    // Two repaints and setting the same text again still give one report, for the text that was
    // painted.
    window->Label4->repaint();
    window->Label4->repaint();
    window->Label4->setText(QStringLiteral("Receiving data..."));
    window->Label4->repaint();
    const QStringList once {QStringLiteral("Receiving data...")};
    EXPECT_EQ(ReaderListening::texts(window->Label4, QAccessible::NameChanged), once);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    EXPECT_EQ(ReaderListening::texts(window->Label4, QAccessible::Announcement), once);
#endif
    EXPECT_EQ(accessible(window->Label4)->text(QAccessible::Name), QStringLiteral("Receiving data..."));

    // The reported name drops the line break that the label's text holds.
    window->Label4->setText(QStringLiteral("Error: \r\nMalformed address"));
    window->Label4->repaint();
    EXPECT_EQ(accessible(window->Label4)->text(QAccessible::Name), QStringLiteral("Error: Malformed address"));
}

// Counts the paints of one widget.
class PaintCounter : public QObject
{
public:
    // Installs itself on the widget when constructed, so only later paints are counted.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returns false so that the paint still reaches the widget.
        return false;
    }
};

using AccessibleDownloadTest = ScriptedWindowTest;

// A download sets the status line after each of its chunks; a reader hears of the texts that were
// painted, each once, never of every chunk.
TEST_F(AccessibleDownloadTest, aDownloadReportsThePaintedTextsNotEveryChunk)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::processEvents();
    // A page holding the title and both fetch values in the form the watch page patterns look for.
    page->page = QStringLiteral(R"(<title>YouTube - Spoken</title> "video_id": "v", "t": "k")");
    constexpr int Chunks = 300;
    // 300 chunks of 1024 bytes, each of which sets the status line.
    serve(QByteArray(Chunks * 1024, 'x'));
    window->Text1->setText(QStringLiteral("http://127.0.0.1/watch?v=v"));

    ReaderListening reader;
    PaintCounter counter(window->Label4);
    QString statusDuringChunks;
    // Records the status text just before a chunk is read, showing that the chunks set it.
    video->beforeChunk = [&] { statusDuringChunks = window->Label4->text(); };
    window->btnDownload->click();
    // The click returns only after the download has ended, so its last text is there at once.
    ASSERT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    ASSERT_TRUE(statusDuringChunks.endsWith(QLatin1String("% Downloaded"))) << "the chunks did not set the status";
    // Gives the last pending paints time to happen and be reported.
    QTest::qWait(50);
    QApplication::processEvents();

    const QStringList names = ReaderListening::texts(window->Label4, QAccessible::NameChanged);
    ASSERT_FALSE(names.isEmpty());
    // Each report follows a paint, so there can be no more reports than paints.
    EXPECT_LE(names.size(), counter.paints) << names.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(names.last(), QStringLiteral("File downloaded."));
    // A text painted again unchanged must not be reported again.
    for (qsizetype i = 1; i < names.size(); ++i)
        EXPECT_NE(names.at(i), names.at(i - 1)) << "reported twice in a row";
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Each painted text is also announced, in the same order.
    EXPECT_EQ(ReaderListening::texts(window->Label4, QAccessible::Announcement), names);
#endif
}

// The conversion window: its text box and button lie below its client area and take neither the
// focus nor a reader's attention; it belongs to the main window, which a compositor places it over.
class AccessibleConversionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings for the fake encoder, set before the main window exists and removed in TearDown
        // so that they do not reach later tests.
        qputenv("QUENDAL_FAKE_ENCODER_MODE", "silent");
        qputenv("QUENDAL_FAKE_ENCODER_SECONDS", "1");
        main = std::make_unique<frmMain>();
        main->Form_Load();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        main->Label8->setText(QStringLiteral("clip"));
        main->Combo1->setCurrentText(QStringLiteral("QuickTime MOV"));
        // Creates an empty clip.flv, matching Label8's title, for the conversion to take as its
        // source; it is closed when SetUp returns.
        QFile source(app.downloads() + QStringLiteral("clip.flv"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        ASSERT_TRUE(app.installEncoder(QStringLiteral(QUENDAL_FAKE_ENCODER)));
    }
    void TearDown() override
    {
        qunsetenv("QUENDAL_FAKE_ENCODER_MODE");
        qunsetenv("QUENDAL_FAKE_ENCODER_SECONDS");
    }

    TempAppFolder app;
    std::unique_ptr<frmMain> main;
};

TEST_F(AccessibleConversionTest, theHiddenControlsTakeNoFocusAndTheWindowBelongsToTheMainWindow)
{
    bool looked = false;
    QTimer probe;
    probe.setInterval(50);
    // showConversionWindow runs the window modally and returns only when it is done, so its state
    // is read from a timer that fires inside that loop; looked limits the reading to once, at the
    // first tick where the window is active.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto *window = qobject_cast<frmConvert *>(QApplication::activeModalWidget());
        if (!window || looked || !window->isActiveWindow())
            return;
        looked = true;
        EXPECT_FALSE(window->Text1->hasFocus());
        EXPECT_NE(window->focusWidget(), window->Text1);
        EXPECT_NE(window->focusWidget(), window->Command1);
        for (QWidget *unseen : {static_cast<QWidget *>(window->Text1), static_cast<QWidget *>(window->Command1)}) {
            SCOPED_TRACE(unseen->objectName().toStdString());
            const QAccessible::State state = accessible(unseen)->state();
            EXPECT_TRUE(state.offscreen);
            EXPECT_FALSE(state.focusable);
            EXPECT_FALSE(state.focused);
        }
        EXPECT_EQ(accessible(window)->role(), QAccessible::Dialog);
        EXPECT_EQ(accessible(window->pb2)->text(QAccessible::Name), QStringLiteral("Conversion progress"));
        ASSERT_NE(window->windowHandle(), nullptr);
        // The dialog's window is transient for the main window's, which lets a window manager keep
        // it above the main window.
        EXPECT_EQ(window->windowHandle()->transientParent(), main->windowHandle());
    });
    probe.start();
    showConversionWindow(*main);
    EXPECT_TRUE(looked) << "the conversion window was never seen active";
    // After the conversion the status line reads "Done!".
    EXPECT_EQ(main->Label4->text(), QStringLiteral("Done!"));
}

} // namespace

int main(int argc, char **argv)
{
    // The display and bus are made before the QApplication and outlive it, since the application
    // lives in the inner block.
    Xvfb display;
    AccessibilityBus bus;
    // A bus that cannot be set up ends the run with 1 before Qt starts.
    if (!bus.exportWith(display))
        return 1;
    int code = 0;
    {
        QApplication app(argc, argv);
        if (!bus.serve(AccessibilityBus::Registry::Omit))
            return 1;
        // The bridge finds the bus as on a desktop with a screen reader; from then on Qt reports events.
        if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000)) {
            std::fprintf(stderr, "Qt's accessibility bridge did not connect to the test's bus\n");
            return 1;
        }
        ::testing::InitGoogleTest(&argc, argv);
        // The result is kept and returned after the application is destroyed.
        code = RUN_ALL_TESTS();
    }
    return code;
}
