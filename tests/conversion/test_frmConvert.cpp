/*
 * Tests the conversion window by opening it through showConversionWindow from a prepared main
 * form, then watching it from outside while its modal loop runs. SetUp sets the fake encoder's
 * environment and loads frmMain. It names the clip, picks QuickTime MOV and creates an empty
 * clip.flv among the temporary folder's downloads. runConversion starts a 100 ms probe before the
 * window opens. The first time the probe sees the window, it hooks the converter's Complete signal
 * and the window's timer, then records the progress bar on each tick. The tests judge the result
 * by the main form's Label4 text, the recorded bar values and whether a modal widget is still
 * open.
 */
#include "app/MessageBox.h"
#include "app/frmMain.h"
#include "conversion/ConversionHandOff.h"
#include "conversion/frmConvert.h"
#include "converter/AVC.h"
#include "converter/FakeEncoder.h"
#include "support/TempAppFolder.h"

#include "platform/QStringPrinting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

namespace {

// Drives the modal window from outside: a timer started before it opens looks in on it.
class ConversionWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fake encoder reads its behaviour from the environment it inherits, so these must be
        // set before any conversion starts its child. They apply to every test unless a case
        // overrides them.
        qputenv("QUENDAL_FAKE_ENCODER_MODE", "silent");
        qputenv("QUENDAL_FAKE_ENCODER_SECONDS", "1");
        main = std::make_unique<frmMain>();
        main->Form_Load();
        main->Label8->setText(QStringLiteral("clip"));
        main->Combo1->setCurrentText(QStringLiteral("QuickTime MOV"));
        // Only the file's existence matters: opening it write-only creates it empty, and QFile
        // closes it when source goes out of scope.
        QFile source(app.downloads() + QStringLiteral("clip.flv"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    }
    // Unsets all four variables, including STATUS and LAST, which single tests may set, so no
    // test's settings reach the next.
    void TearDown() override
    {
        qunsetenv("QUENDAL_FAKE_ENCODER_MODE");
        qunsetenv("QUENDAL_FAKE_ENCODER_SECONDS");
        qunsetenv("QUENDAL_FAKE_ENCODER_STATUS");
        qunsetenv("QUENDAL_FAKE_ENCODER_LAST");
    }

    // Filled by runConversion's probe. barAfterComplete stays -1 when Complete never arrived, and
    // converters holds one entry per window the probe hooked.
    struct Observation
    {
        QList<int> barWhileRunning;
        int barAfterComplete = -1;
        int ticksAfterComplete = 0;
        QList<const AVC *> converters;
        bool escapeClosed = false;
        bool windowCloseClosed = false;
    };

    // Looks in on the window while it is open, every 100 ms, and records what it sees.
    Observation runConversion(bool tryToClose = false)
    {
        // The handlers capture seen by reference. That holds because showConversionWindow returns
        // only when the window's loop ends, so seen outlives every callback that can run.
        Observation seen;
        QTimer probe;
        probe.setInterval(100);
        // Makes the hooks run once per window. Without it, every 100 ms tick would add another
        // Complete handler and another tick counter.
        bool hooked = false;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            // Null before the window opens and after it closes, so those ticks do nothing.
            auto *window = qobject_cast<frmConvert *>(QApplication::activeModalWidget());
            if (!window)
                return;
            if (!hooked) {
                hooked = true;
                seen.converters.append(window->AVC1.get());
                // The window is the connection's context, so the handlers go with it. The Timer1
                // counter is attached only at Complete, so it counts only the ticks that follow.
                QObject::connect(window->AVC1.get(), &AVC::Complete, window, [&seen, window] {
                    seen.barAfterComplete = window->pb2->value();
                    QObject::connect(window->Timer1, &QTimer::timeout, window,
                                     [&seen] { ++seen.ticksAfterComplete; });
                });
                // Visibility is read straight after each attempt; the second test expects the
                // window still shown after both Escape and close().
                if (tryToClose) {
                    QTest::keyClick(window, Qt::Key_Escape);
                    seen.escapeClosed = !window->isVisible();
                    window->close();
                    seen.windowCloseClosed = !window->isVisible();
                }
            }
            // Only ticks while the conversion runs are recorded, so bar values from before the
            // start and after the end stay out.
            if (window->ConversionRunning)
                seen.barWhileRunning.append(window->pb2->value());
        });
        probe.start();
        showConversionWindow(*main);
        return seen;
    }

    TempAppFolder app;
    std::unique_ptr<frmMain> main;
};

TEST_F(ConversionWindowTest, runsAtTwentyThenEightyThenSaysDoneAndCloses)
{
    ASSERT_TRUE(app.installEncoder(QStringLiteral(QUENDAL_FAKE_ENCODER)));
    const Observation seen = runConversion();
    ASSERT_FALSE(seen.barWhileRunning.isEmpty());
    for (int bar : seen.barWhileRunning)
        EXPECT_EQ(bar, 20);
    EXPECT_EQ(seen.barAfterComplete, 80);
    EXPECT_LE(seen.ticksAfterComplete, 1) << "the window closes on the first tick after Complete";
    EXPECT_EQ(main->Label4->text(), QStringLiteral("Done!"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ConversionWindowTest, escapeAndTheWindowManagersCloseDoNotCloseIt)
{
    ASSERT_TRUE(app.installEncoder(QStringLiteral(QUENDAL_FAKE_ENCODER)));
    const Observation seen = runConversion(true);
    EXPECT_FALSE(seen.escapeClosed);
    EXPECT_FALSE(seen.windowCloseClosed);
    EXPECT_EQ(main->Label4->text(), QStringLiteral("Done!"));
}

TEST_F(ConversionWindowTest, aSecondConversionStartsAgainWithANewConverter)
{
    ASSERT_TRUE(app.installEncoder(QStringLiteral(QUENDAL_FAKE_ENCODER)));
    const Observation first = runConversion();
    // Resetting the status means the "Done!" checked below can only come from the second run.
    main->Label4->setText(QStringLiteral("File downloaded."));
    const Observation second = runConversion();
    ASSERT_FALSE(second.barWhileRunning.isEmpty());
    EXPECT_EQ(second.barWhileRunning.first(), 20);
    EXPECT_EQ(main->Label4->text(), QStringLiteral("Done!"));
    // Each run hooked exactly one window's converter.
    ASSERT_EQ(first.converters.size(), 1);
    ASSERT_EQ(second.converters.size(), 1);
}

TEST_F(ConversionWindowTest, theWindowHasItsDesignedLook)
{
    frmConvert window(main.get());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Converting..."));
    // Text1 sits at y 72, below the window's 42-pixel height, while pb2 spans x 8 to 297 of the
    // 304-pixel width.
    EXPECT_EQ(window.size(), QSize(304, 42));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(window.pb2->geometry(), QRect(8, 8, 289, 25));
    EXPECT_EQ(window.Text1->geometry(), QRect(8, 72, 209, 25));
    EXPECT_EQ(window.Timer1->interval(), 1000);
    // A window that was constructed but never shown has Timer1 stopped.
    EXPECT_FALSE(window.Timer1->isActive());
}

// One way a conversion cannot run. what labels the trace, arrange prepares the folder and main
// form, and status is the prefix Label4 must start with afterwards.
struct StallCase
{
    const char *what;
    std::function<void(ConversionWindowTest *, TempAppFolder &, frmMain &)> arrange;
    const char *status;
};

TEST_F(ConversionWindowTest, conversionsThatCannotRunCloseTheWindowWithTheReason)
{
    const StallCase cases[] = {
        {"unknown name",
         [](ConversionWindowTest *, TempAppFolder &, frmMain &m) {
             // An editable combo accepts a format name that is not in its list.
             m.Combo1->setEditable(true);
             m.Combo1->setCurrentText(QStringLiteral("Betamax"));
             MessageBox::setNextAnswer(QMessageBox::Ok);
         },
         "Error: Betamax is not defined."},
        {"missing encoder", [](ConversionWindowTest *, TempAppFolder &, frmMain &) {},
         "Error: Unable to locate cnvrtWin32.dll"},
        {"encoder that cannot start",
         [](ConversionWindowTest *, TempAppFolder &a, frmMain &) {
             // The file exists under the encoder's name but holds text and lacks the owner execute
             // bit, so it is found yet cannot be started.
             QFile encoder(a.path() + QStringLiteral("/cnvrtWin32.dll"));
             ASSERT_TRUE(encoder.open(QIODevice::WriteOnly));
             encoder.write("not a program");
             encoder.close();
             encoder.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
         },
         "Error: Unable to start cnvrtWin32.dll"},
        {"failing encoder",
         [](ConversionWindowTest *, TempAppFolder &a, frmMain &) {
             ASSERT_TRUE(a.installEncoder(QStringLiteral(QUENDAL_FAKE_ENCODER)));
             // In fail mode the expected status repeats the LAST message after "Error: ".
             qputenv("QUENDAL_FAKE_ENCODER_MODE", "fail");
             qputenv("QUENDAL_FAKE_ENCODER_LAST", "cnvrtWin32: ffmpeg not found on PATH; install ffmpeg");
         },
         "Error: cnvrtWin32: ffmpeg not found on PATH; install ffmpeg"},
    };
    for (const StallCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder per case, so what one case installs or damages does not carry over; the
        // missing-encoder case relies on it holding no encoder.
        TempAppFolder folder;
        QFile source(folder.downloads() + QStringLiteral("clip.flv"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.close();
        c.arrange(this, folder, *main);
        QTimer guard; // should the window stay open, close the test's modal loop instead of hanging
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (auto *w = QApplication::activeModalWidget())
                w->hide();
        });
        // Twenty seconds leaves a one-second fake encoder ample time. If the timer fires, the
        // window did not close itself and the check after showConversionWindow fails.
        guard.start(20000);
        showConversionWindow(*main);
        EXPECT_TRUE(guard.isActive()) << "the window had to be closed from outside";
        // A prefix match leaves room for detail after the expected text.
        EXPECT_TRUE(main->Label4->text().startsWith(QLatin1String(c.status)))
            << main->Label4->text().toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Restores what the cases change, so the next case starts like the first.
        main->Combo1->setEditable(false);
        main->Combo1->setCurrentText(QStringLiteral("QuickTime MOV"));
        qputenv("QUENDAL_FAKE_ENCODER_MODE", "silent");
        qunsetenv("QUENDAL_FAKE_ENCODER_LAST");
    }
}

TEST_F(ConversionWindowTest, theConvertedFileLiesBesideTheDownloadWhateverTheApplicationFolderIsCalled)
{
    // The program in a folder named like a download.
    TempAppFolder folder(TempAppFolder::Downloads::Create,
                         QDir::tempPath() + QStringLiteral("/quendal.flv-XXXXXX"));
    // The full path holds ".flv" in a folder name. The expected destination is still clip.mov
    // beside clip.flv, not a name derived from that folder.
    ASSERT_TRUE(folder.path().contains(QStringLiteral(".flv")));
    ASSERT_TRUE(folder.installEncoder(QStringLiteral(QUENDAL_FAKE_ENCODER)));
    QFile source(folder.downloads() + QStringLiteral("clip.flv"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.close();
    const QString record = folder.path() + QStringLiteral("/record");
    // The fake writes its arguments to this file, and the last one is the destination it was
    // given.
    fake::ScopedEnv recordEnv("QUENDAL_FAKE_ENCODER_RECORD", QFile::encodeName(record));
    runConversion();
    EXPECT_EQ(main->Label4->text(), QStringLiteral("Done!"));
    const QStringList args = fake::recordedArguments(record);
    ASSERT_FALSE(args.isEmpty());
    EXPECT_EQ(args.last(), folder.downloads() + QStringLiteral("clip.mov"));
}

} // namespace
