// The address box takes the clipboard whenever the main window shows itself to the user again, on
// a real X server of the test's own with a real window manager (openbox): restored from minimized,
// or switched back to from another program's window. The clipboard is owned by another program
// (xclip), as when the user copies an address in a browser.
#include "app/frmMain.h"
#include "support/DesktopPrograms.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"
#include "support/RealDisplayMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

class WindowReturnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(other.id().isEmpty()) << "the other program's window did not appear";
        window = std::make_unique<frmMain>();
        window->Form_Load();
        copy(QStringLiteral("http://127.0.0.1/watch?v=first"));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(activate(windowId()));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return window->Text1->text() == QLatin1String("http://127.0.0.1/watch?v=first");
        })) << "the first showing did not take the clipboard";
    }
    void TearDown() override { window.reset(); }

    QString windowId() const { return QString::number(window->winId()); }

    // Another program takes the clipboard; returns once this process sees the new text there.
    void copy(const QString &text)
    {
        owner = std::make_unique<ClipboardOwner>(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == text; }, 10000))
            << "the clipboard did not take " << text.toStdString();
    }

    bool activate(const QString &id) { return activateWindow(id); }

    // Switches to the other program's window and back to the main window.
    void switchAwayAndBack()
    {
        ASSERT_TRUE(activate(other.id()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isActiveWindow(); }, 10000))
            << "the other window did not take the activation";
        ASSERT_TRUE(activate(windowId()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 10000))
            << "the main window was not activated again";
    }

    TempAppFolder app;
    OtherWindow other;
    std::unique_ptr<ClipboardOwner> owner;
    std::unique_ptr<frmMain> window;
};

TEST_F(WindowReturnTest, restoringTheWindowFromMinimizedTakesTheNewAddress)
{
    const QString second = QStringLiteral("http://127.0.0.1/watch?v=second");
    copy(second);
    ASSERT_TRUE(xdotool({QStringLiteral("windowminimize"), windowId()}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }, 10000))
        << "the window was not minimized";
    EXPECT_NE(window->Text1->text(), second) << "the minimized window took the clipboard";
    ASSERT_TRUE(activate(windowId()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMinimized(); }, 10000))
        << "the window was not restored";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Text1->text() == second; }, 5000))
        << "the restored window shows " << window->Text1->text().toStdString();

    const QString third = QStringLiteral("http://127.0.0.1/watch?v=third");
    copy(third);
    ASSERT_TRUE(xdotool({QStringLiteral("windowminimize"), windowId()}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }, 10000));
    ASSERT_TRUE(activate(windowId()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Text1->text() == third; }, 5000))
        << "the window restored a second time shows " << window->Text1->text().toStdString();
}

TEST_F(WindowReturnTest, switchingBackFromAnotherWindowTakesTheNewAddress)
{
    for (const char *address : {"http://127.0.0.1/watch?v=second", "http://127.0.0.1/watch?v=third"}) {
        ASSERT_TRUE(activate(other.id()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isActiveWindow(); }, 10000));
        copy(QLatin1String(address)); // copied while the other window is in front
        EXPECT_NE(window->Text1->text(), QLatin1String(address)) << "the window in the background took it";
        ASSERT_TRUE(activate(windowId()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->Text1->text() == QLatin1String(address); }, 5000))
            << "the window switched back to shows " << window->Text1->text().toStdString();
    }
}

// What the user is typing in the box stays when they look at another window and come back with
// nothing new copied; a new copy made meanwhile is what they came back with and takes its place.
TEST_F(WindowReturnTest, typingInTheBoxSurvivesASwitchBackUnlessSomethingNewWasCopied)
{
    window->Text1->setFocus();
    window->Text1->selectAll();
    QTest::keyClicks(window->Text1, QStringLiteral("http://127.0.0.1/watch?v=typ"));
    ASSERT_EQ(window->Text1->text(), QStringLiteral("http://127.0.0.1/watch?v=typ"));
    switchAwayAndBack();
    QApplication::processEvents();
    EXPECT_EQ(window->Text1->text(), QStringLiteral("http://127.0.0.1/watch?v=typ"))
        << "switching back replaced what the user was typing";

    ASSERT_TRUE(activate(other.id()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isActiveWindow(); }, 10000));
    copy(QStringLiteral("http://127.0.0.1/watch?v=copied"));
    ASSERT_TRUE(activate(windowId()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->Text1->text() == QLatin1String("http://127.0.0.1/watch?v=copied"); }, 5000))
        << "the new copy did not replace the typed text: " << window->Text1->text().toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    return runTestsOnRealDisplay(argc, argv, WithWindowManager::Yes);
}
