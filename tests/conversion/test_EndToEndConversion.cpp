/*
 * Runs conversions through the real encoder and a real ffmpeg, from a clip that ffmpeg generates.
 * One test drives the whole main window: it downloads the clip from a local video service process,
 * with the watch address fed in through the clipboard, and converts it with the MOV preset. The
 * fixture tests open only the conversion window for a clip already in Downloads and check how
 * failures are reported, for a full small file system and for an ffmpeg that stalls. A 60-second
 * guard timer hides any modal window still open, so a stuck conversion cannot block the run.
 */
#include "app/frmMain.h"
#include "conversion/ConversionHandOff.h"
#include "support/QtPrinters.h"
#include "support/TempAppFolder.h"
#include "support/VideoServiceProcess.h"
#include "tools/EncoderProcess.h"
#include "tools/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A one-second clip in an FLV container, made with ffmpeg's test sources.
bool makeClip(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=1:sample_rate=22050", "-c:v", "flv1", "-c:a", "libmp3lame",
                  "-shortest", path});
    // Success needs ffmpeg to finish within 60 s, exit normally and return code 0.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

QString probeStreams(const QString &path)
{
    // Each stream's codec_type is printed on its own line, and the lines are joined with commas,
    // so a clip with picture and sound gives video,audio.
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(30000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
        .join(',');
}

// The main window downloads from the local video service and converts through the real encoder.
TEST(EndToEndConversion, downloadsThenConvertsBesideTheDownload)
{
    QTemporaryDir library;
    ASSERT_TRUE(makeClip(library.path() + QStringLiteral("/Sample Clip.flv")));
    TempAppFolder app;
    // The encoder built with the application is installed into the temporary folder so that the
    // window can find it.
    ASSERT_TRUE(app.installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")));
    VideoServiceProcess service(library.path());
    ASSERT_TRUE(service.isRunning());

    frmMain window;
    window.Form_Load();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.Combo1->setCurrentText(QStringLiteral("QuickTime MOV"));
    // The window reads the address from the clipboard when it paints, so the repaint puts it in
    // the address box before the click.
    QGuiApplication::clipboard()->setText(service.watchAddress(QStringLiteral("Sample Clip.flv")));
    window.repaint();
    window.btnDownload->click();

    // The checks run straight after the click, so the download and the conversion have finished
    // within the click handler.
    EXPECT_EQ(window.Label4->text(), QStringLiteral("Done!"));
    const QString converted = app.downloads() + QStringLiteral("Sample Clip.mov");
    ASSERT_TRUE(QFileInfo(converted).size() > 0);
    EXPECT_EQ(probeStreams(converted), QStringLiteral("video,audio"));
    // The downloaded source is kept beside the converted file.
    EXPECT_TRUE(QFile::exists(app.downloads() + QStringLiteral("Sample Clip.flv")));
    EXPECT_TRUE(window.btnDownload->isEnabled());
    EXPECT_TRUE(window.imgPlay->isEnabled());
    EXPECT_TRUE(window.Command1->isEnabled());
    EXPECT_FALSE(window.Command4->isEnabled());
    // No modal window, such as the conversion window, is left open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The conversion window on its own, with the real encoder, for a download that lies in the
// application folder's Downloads folder.
class ConversionWindowEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The encoder keeps its listing of ffmpeg's encoders here, not in the user's cache.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
        main.Form_Load();
        main.Label8->setText(QStringLiteral("clip"));
    }
    void TearDown() override { qunsetenv("XDG_CACHE_HOME"); }

    // Runs the window for the preset; false when it had to be closed from outside.
    bool convert(const QString &preset)
    {
        // The conversion window takes its preset from the main window's list.
        main.Combo1->setCurrentText(preset);
        QTimer guard;
        guard.setSingleShot(true);
        // If a modal window is still active after 60 s, hiding it lets showConversionWindow
        // return.
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (auto *window = QApplication::activeModalWidget())
                window->hide();
        });
        guard.start(60000);
        showConversionWindow(main);
        // A guard that is still running means the window closed on its own before the 60 s ran
        // out.
        return guard.isActive();
    }

    // Declared before main, so the cache folder exists before main is built and outlives it.
    QTemporaryDir m_cache;
    frmMain main;
};

TEST_F(ConversionWindowEndToEnd, aFullDiskSaysSoAndCostsNoEarlierFile)
{
    // The Downloads folder is a small file system: the download, an earlier conversion, and about
    // 64 KiB free, where a second of "Zune WMV" takes about 75 kB.
    QTemporaryDir library;
    const QString clip = library.path() + QStringLiteral("/clip.flv");
    ASSERT_TRUE(makeClip(clip));
    // Sized from the clip, so the free space left depends only on the extra 72 KiB.
    SmallFileSystem disk(QFileInfo(clip).size() + 72 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << "no small file system to fill: " << disk.whyNot().toStdString();
    // Downloads is left out so that it can be made a link to the small file system.
    TempAppFolder app(TempAppFolder::Downloads::Omit);
    ASSERT_TRUE(QFile::link(disk.path(), app.path() + QStringLiteral("/Downloads")));
    ASSERT_TRUE(app.installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")));
    ASSERT_TRUE(QFile::copy(clip, app.downloads() + QStringLiteral("clip.flv")));
    QFile earlier(app.downloads() + QStringLiteral("clip.wmv"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier conversion\n");
    earlier.close();

    ASSERT_TRUE(convert(QStringLiteral("Zune WMV"))) << "the window had to be closed from outside";
    EXPECT_TRUE(main.Label4->text().startsWith(QStringLiteral("Error: cnvrtWin32: ")));
    EXPECT_TRUE(main.Label4->text().contains(QStringLiteral("No space left on device")))
        << main.Label4->text().toStdString();
    // Hidden files are listed too, so any partial output left behind would show up here.
    EXPECT_EQ(QDir(app.downloads()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({QStringLiteral("clip.flv"), QStringLiteral("clip.wmv")}));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("an earlier conversion\n"));
}

TEST_F(ConversionWindowEndToEnd, anFfmpegThatHangsEndsTheWindowWithTheReason)
{
    // An ffmpeg that lists its encoders and then hangs; the encoder gives it a second.
    FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing), QStringLiteral("exec sleep 300"));
    // These variables point the encoder at the fake ffmpeg and shorten its stall limit; both are
    // removed again after the run.
    qputenv("QUENDAL_FFMPEG", QFile::encodeName(ffmpeg.program()));
    qputenv("QUENDAL_ENCODER_STALL_SECONDS", "1");
    TempAppFolder app;
    ASSERT_TRUE(app.installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")));
    ASSERT_TRUE(makeClip(app.downloads() + QStringLiteral("clip.flv")));
    const bool closedItself = convert(QStringLiteral("QuickTime MOV"));
    qunsetenv("QUENDAL_FFMPEG");
    qunsetenv("QUENDAL_ENCODER_STALL_SECONDS");
    EXPECT_TRUE(closedItself) << "the window had to be closed from outside";
    EXPECT_EQ(main.Label4->text(),
              QStringLiteral("Error: cnvrtWin32: ffmpeg made no progress for 1 s and was stopped"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Only the source remains; the stopped run left no output file.
    EXPECT_EQ(QDir(app.downloads()).entryList(QDir::Files | QDir::Hidden),
              QStringList {QStringLiteral("clip.flv")});
}

} // namespace
