/*
 * Tests the automation hook against the real main window, whose report lines are collected in a
 * list instead of printed. Each test builds the window, attaches the hook and waits for the single
 * "ready" line. After that, the hook's lines name widget places ("widget"), shown texts ("text"),
 * dialogs coming and going ("shown"/"hidden") and message box texts ("message"). Commands reach
 * the hook through handleCommand, and each refused command is answered with one "error" line.
 * take() empties the list so each test checks only the lines its own steps caused. The last two
 * tests cover the one-line escaping and starting the hook from the environment.
 */
#include "app/AutomationHook.h"
#include "app/frmMain.h"
#include "platform/ShellOpen.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The real main window with a hook whose lines are collected instead of printed.
class AutomationHookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clipboard test shows that a repaint fills the address box from the clipboard, so a
        // text left there earlier must not leak into this window.
        QGuiApplication::clipboard()->clear();
        // Any click that would open a folder or file reaches this stub, which launches nothing and
        // returns 42.
        platform::setShellOpener([](const QString &) { return 42; });
        window = std::make_unique<frmMain>();
        // Whatever the window does to exit runs nothing, so the test process goes on.
        window->setExitFunction([] {});
        window->Form_Load();
        // The hook is made after Form_Load and before show, so the announcement made once the
        // window is shown is caught.
        hook = std::make_unique<AutomationHook>(*window, [this](const QString &line) { lines.append(line); });
        window->show();
        // Waits up to 5 s; on failure it prints every line collected so far.
        ASSERT_TRUE(QTest::qWaitFor([this] { return lines.contains(QStringLiteral("ready")); }, 5000))
            << lines.join(" | ").toStdString();
    }
    void TearDown() override
    {
        // The hook was given the window by reference, so it goes before the window.
        hook.reset();
        window.reset();
        // An empty function puts the default opener back for later tests.
        platform::setShellOpener({});
    }
    // The lines written since the last call.
    QStringList take()
    {
        QStringList taken = lines;
        lines.clear();
        return taken;
    }

    // Declared first, so it is made before the window and removed after it, giving the window a
    // program folder of the test's own.
    TempAppFolder app;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<AutomationHook> hook;
    QStringList lines;
};

TEST_F(AutomationHookTest, announcesThePlacesOfTheWidgetsAndTheTextsOnceTheWindowIsShown)
{
    const QStringList announced = take();
    // The expected place is the button's origin mapped into window coordinates plus its size; a
    // 100x25 button at (10,40) in the window gives "widget btnDownload 10 40 100 25".
    const QRect download(window->btnDownload->mapTo(window.get(), QPoint(0, 0)), window->btnDownload->size());
    EXPECT_TRUE(announced.contains(QStringLiteral("widget btnDownload %1 %2 %3 %4")
                                       .arg(download.x())
                                       .arg(download.y())
                                       .arg(download.width())
                                       .arg(download.height())))
        << announced.join(" | ").toStdString();
    // The trailing space in the filter keeps "Command1" from also matching a longer name such as
    // "Command10"; each widget must be announced exactly once.
    for (const char *name : {"Text1", "Combo1", "Command4", "imgPlay", "Command3", "Command1"})
        EXPECT_TRUE(announced.filter(QStringLiteral("widget %1 ").arg(QLatin1String(name))).size() == 1)
            << name;
    EXPECT_TRUE(announced.contains(QStringLiteral("text Label4 Status: Welcome!")))
        << announced.join(" | ").toStdString();
    EXPECT_TRUE(announced.contains(QStringLiteral("text Combo1 FLV file")))
        << announced.join(" | ").toStdString();
    EXPECT_TRUE(announced.contains(QStringLiteral("text Label7 0%"))) << announced.join(" | ").toStdString();
    EXPECT_EQ(announced.last(), QStringLiteral("ready"));
    EXPECT_EQ(announced.count(QStringLiteral("ready")), 1);
}

TEST_F(AutomationHookTest, reportsEachNewTextTheWindowShowsOnce)
{
    take();
    window->Label4->setText(QStringLiteral("Connecting..."));
    QTest::qWait(50);
    // Set and replaced without the event loop running in between, as the download's chunk loop
    // does: only the text that stands (and is painted) is reported.
    window->Label4->setText(QStringLiteral("1 % Downloaded"));
    window->Label4->setText(QStringLiteral("2 % Downloaded"));
    window->Label7->setText(QStringLiteral("2%"));
    QTest::qWait(50);
    // Setting the text that already stands reports nothing new.
    window->Label4->setText(QStringLiteral("2 % Downloaded"));
    QTest::qWait(50);
    // "1 % Downloaded" was replaced before the event loop ran, and the repeated "2 % Downloaded"
    // was not reported again, so three lines remain.
    EXPECT_EQ(take(),
              (QStringList {QStringLiteral("text Label4 Connecting..."),
                            QStringLiteral("text Label4 2 % Downloaded"), QStringLiteral("text Label7 2%")}));
}

TEST_F(AutomationHookTest, aClickOfDownloadRunsTheWindowsOwnHandler)
{
    take();
    // With the address box empty, the window's own handler puts the prompt in the status line.
    hook->handleCommand(QStringLiteral("click btnDownload"));
    // The report of the new text comes only once the event loop runs, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !lines.isEmpty(); }, 5000));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Please Enter YouTube Url!"));
    EXPECT_TRUE(lines.contains(QStringLiteral("text Label4 Please Enter YouTube Url!")))
        << lines.join(" | ").toStdString();
}

TEST_F(AutomationHookTest, theClipboardAndARepaintFillTheAddressBox)
{
    take();
    // The command sets the system clipboard itself; the window takes the text only on the repaint
    // that follows.
    hook->handleCommand(QStringLiteral("clipboard http://127.0.0.1:1/watch?v=abc"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:1/watch?v=abc"));
    hook->handleCommand(QStringLiteral("repaint"));
    EXPECT_EQ(window->Text1->text(), QStringLiteral("http://127.0.0.1:1/watch?v=abc"));
    EXPECT_TRUE(take().contains(QStringLiteral("text Text1 http://127.0.0.1:1/watch?v=abc")));
}

TEST_F(AutomationHookTest, selectsAConversionTarget)
{
    take();
    // Everything after the list's name is the item text, spaces included.
    hook->handleCommand(QStringLiteral("select Combo1 MP3 Sound (MP3)"));
    EXPECT_EQ(window->Combo1->currentText(), QStringLiteral("MP3 Sound (MP3)"));
    EXPECT_EQ(take(), QStringList {QStringLiteral("text Combo1 MP3 Sound (MP3)")});
}

struct RefusedCommand
{
    const char *command;
    const char *error;
};

TEST_F(AutomationHookTest, whatCannotBeDoneIsAnErrorAndChangesNothing)
{
    // The cases are a disabled button, a label that is not a button, an item that matches only
    // part of a text, a line edit that is not a list, and an unknown verb.
    const RefusedCommand cases[] = {
        {"click imgPlay", "error imgPlay is disabled"},
        {"click Label4", "error no button Label4"},
        {"select Combo1 MP3", "error Combo1 has no item MP3"},
        {"select Text1 x", "error no list Text1"},
        {"jump", "error unknown command jump"},
    };
    take();
    for (const RefusedCommand &c : cases) {
        SCOPED_TRACE(c.command);
        hook->handleCommand(QString::fromLatin1(c.command));
        // The short wait lets any late report arrive, so take() would show it beside the error.
        QTest::qWait(20);
        EXPECT_EQ(take(), QStringList {QString::fromLatin1(c.error)});
    }
    // After all the refusals, the list and the status line still hold their start-up texts.
    EXPECT_EQ(window->Combo1->currentText(), QStringLiteral("FLV file"));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Status: Welcome!"));
}

TEST_F(AutomationHookTest, windowsThatComeAndGoAreReportedWithTheTextOfAMessageBox)
{
    take();
    // The dialog is shown and hidden with no waiting between, so both reports are made at once
    // rather than from the event loop.
    QDialog dialog(window.get());
    dialog.setObjectName(QStringLiteral("frmConvert"));
    dialog.setWindowTitle(QStringLiteral("Converting..."));
    dialog.show();
    dialog.hide();
    EXPECT_EQ(take(),
              (QStringList {QStringLiteral("shown frmConvert Converting..."),
                            QStringLiteral("hidden frmConvert")}));

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quendal"), QStringLiteral("first\nsecond"),
                    QMessageBox::Ok, window.get());
    box.show();
    const QStringList shown = take();
    EXPECT_TRUE(shown.contains(QStringLiteral("shown QMessageBox Quendal")))
        << shown.join(" | ").toStdString();
    // The line break in the box's text is reported as a backslash and "n", keeping the report on
    // one line.
    EXPECT_TRUE(shown.contains(QStringLiteral("message first\\nsecond"))) << shown.join(" | ").toStdString();
}

TEST(AutomationHookText, keepsEveryReportOnOneLineAndReadsCommandsBack)
{
    const QString text = QStringLiteral("Error: \r\na\\b\nc");
    // A backslash is doubled and CR and LF become \r and \n, so "\r\n" comes out as four
    // characters.
    EXPECT_EQ(AutomationHook::escaped(text), QStringLiteral("Error: \\r\\na\\\\b\\nc"));
    EXPECT_EQ(AutomationHook::unescaped(AutomationHook::escaped(text)), text);
    EXPECT_EQ(AutomationHook::unescaped(QStringLiteral("plain")), QStringLiteral("plain"));
    // A lone backslash at the end has nothing to escape and is kept as it is.
    EXPECT_EQ(AutomationHook::unescaped(QStringLiteral("ends\\")), QStringLiteral("ends\\"));
}

TEST(AutomationHookStart, isOnlyMadeWhenTheEnvironmentAsksForIt)
{
    TempAppFolder app;
    frmMain window;
    // Unset gives no hook and "1" gives one; the variable is unset again so later tests start
    // without it.
    qunsetenv("QUENDAL_AUTOMATION");
    EXPECT_EQ(startAutomationHookIfAsked(window), nullptr);
    qputenv("QUENDAL_AUTOMATION", "1");
    EXPECT_NE(startAutomationHookIfAsked(window), nullptr);
    qunsetenv("QUENDAL_AUTOMATION");
}

} // namespace
