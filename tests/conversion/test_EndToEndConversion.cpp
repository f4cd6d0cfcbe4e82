#include "app/frmMain.h"
#include "support/QtPrinters.h"
#include "support/TempAppFolder.h"
#include "support/VideoServiceProcess.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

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
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

QString probeStreams(const QString &path)
{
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
    ASSERT_TRUE(app.installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")));
    VideoServiceProcess service(library.path());
    ASSERT_TRUE(service.isRunning());

    frmMain window;
    window.Form_Load();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.Combo1->setCurrentText(QStringLiteral("QuickTime MOV"));
    QGuiApplication::clipboard()->setText(service.watchAddress(QStringLiteral("Sample Clip.flv")));
    window.repaint();
    window.btnDownload->click();

    EXPECT_EQ(window.Label4->text(), QStringLiteral("Done!"));
    const QString converted = app.downloads() + QStringLiteral("Sample Clip.mov");
    ASSERT_TRUE(QFileInfo(converted).size() > 0);
    EXPECT_EQ(probeStreams(converted), QStringLiteral("video,audio"));
    EXPECT_TRUE(QFile::exists(app.downloads() + QStringLiteral("Sample Clip.flv")));
    EXPECT_TRUE(window.btnDownload->isEnabled());
    EXPECT_TRUE(window.imgPlay->isEnabled());
    EXPECT_TRUE(window.Command1->isEnabled());
    EXPECT_FALSE(window.Command4->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
