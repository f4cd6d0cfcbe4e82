#include "app/frmMain.h"
#include "retrieval/Inet.h"
#include "support/TempAppFolder.h"
#include "support/VideoServiceProcess.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The real window on the offscreen platform, the real Inet and the real local video service.
class EndToEndDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        video.resize(300 * 1024 + 77);
        QRandomGenerator generator(7);
        for (char &byte : video)
            byte = char(generator.bounded(256));
        QFile file(library.path() + QStringLiteral("/Sample Clip.flv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(video);
        file.close();
    }

    void start(const QStringList &serviceArguments = {})
    {
        service = std::make_unique<VideoServiceProcess>(library.path(), serviceArguments);
        ASSERT_TRUE(service->isRunning());
        window = std::make_unique<frmMain>();
        window->Form_Load();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QObject::connect(window->Inet2, &HttpTransfer::StateChanged, window.get(),
                         [this](short) { statuses.append(window->Label4->text()); });
    }

    // The user copies the watch address; the window's repaint puts it in the address box.
    void download(const QString &watchAddress)
    {
        QGuiApplication::clipboard()->setText(watchAddress);
        window->repaint();
        ASSERT_EQ(window->Text1->text(), watchAddress);
        window->btnDownload->click();
    }

    QByteArray saved(const QString &name = QStringLiteral("Sample Clip")) const
    {
        QFile file(app.downloads() + name + QStringLiteral(".flv"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    void expectRestoredAfterFailure()
    {
        EXPECT_TRUE(window->btnDownload->isEnabled());
        EXPECT_FALSE(window->Command4->isEnabled());
        EXPECT_TRUE(window->Command1->isEnabled());
        EXPECT_FALSE(window->imgPlay->isEnabled());
        EXPECT_TRUE(window->pannelRelax->isHidden());
    }

    QTemporaryDir library;
    TempAppFolder app;
    QByteArray video;
    std::unique_ptr<VideoServiceProcess> service;
    std::unique_ptr<frmMain> window;
    QStringList statuses;
};

TEST_F(EndToEndDownload, downloadsTheVideoByteForByteWithTheStatusOnTheWay)
{
    start();
    download(service->watchAddress(QStringLiteral("Sample Clip.flv")));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    EXPECT_TRUE(saved() == video) << "the saved file differs from the library's";
    EXPECT_EQ(window->Label8->text(), QStringLiteral("Sample Clip"));
    EXPECT_EQ(window->lblSize->text(), QStringLiteral("307 Kb"));
    EXPECT_EQ(window->lblSaved->text(), QStringLiteral("300 Kb"));
    EXPECT_EQ(window->lblLeft->text(), QStringLiteral("0 Kb"));
    EXPECT_EQ(window->Label7->text(), QStringLiteral("100%"));
    EXPECT_EQ(window->pb1->value(), 100);
    EXPECT_TRUE(statuses.contains(QStringLiteral("Connecting..."))) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("Receiving data..."))) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(window->btnDownload->isEnabled());
    EXPECT_FALSE(window->Command4->isEnabled());
    EXPECT_TRUE(window->Command1->isEnabled());
    EXPECT_TRUE(window->imgPlay->isEnabled());
    EXPECT_TRUE(window->pannelRelax->isHidden());
}

TEST_F(EndToEndDownload, aThrottledBodyArrivesWhole)
{
    start({QStringLiteral("--rate"), QStringLiteral("200000")});
    download(service->watchAddress(QStringLiteral("Sample Clip.flv")));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    EXPECT_TRUE(saved() == video);
}

struct FaultCase
{
    const char *mode;
    const char *statusStart;
    bool fileMayExist;
};

TEST_F(EndToEndDownload, everyFaultOfTheServiceEndsInAClearErrorWithTheButtonsRestored)
{
    const FaultCase cases[] = {
        {"cut", "Error: ", true},          {"chunked", "Error: The server sent no Content-Length", false},
        {"huge-length", "Error: ", false}, {"negative-length", "Error: ", false},
        {"reset", "Error: ", true},        {"http500", "Error: HTTP 500", false},
        {"stall", "Error: ", true},
    };
    start();
    static_cast<Inet *>(window->Inet2)->setStallTimeout(2);
    const QString watch = service->watchAddress(QStringLiteral("Sample Clip.flv"));
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.mode);
        QFile::remove(app.downloads() + QStringLiteral("Sample Clip.flv"));
        download(watch + QStringLiteral("&fault=") + QLatin1String(c.mode));
        EXPECT_TRUE(window->Label4->text().startsWith(QLatin1String(c.statusStart)))
            << window->Label4->text().toStdString();
        expectRestoredAfterFailure();
        if (!c.fileMayExist) {
            EXPECT_FALSE(QFile::exists(app.downloads() + QStringLiteral("Sample Clip.flv")));
        }
        EXPECT_FALSE(saved() == video);
    }
}

TEST_F(EndToEndDownload, anEmptyBodyGivesAnEmptyFile)
{
    start();
    download(service->watchAddress(QStringLiteral("Sample Clip.flv")) + QStringLiteral("&fault=zero-length"));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    EXPECT_EQ(saved(), QByteArray());
}

TEST_F(EndToEndDownload, aTitleWithReplacedCharactersNamesTheFileWithBlanks)
{
    start();
    download(service->watchAddress(QStringLiteral("Sample Clip.flv"))
             + QStringLiteral("&fault=title-specials"));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    EXPECT_TRUE(saved(QStringLiteral("a b c d e f g h\"i")) == video)
        << QDir(app.downloads()).entryList(QDir::Files).join(", ").toStdString();
}

TEST_F(EndToEndDownload, anAddressOfBlanksFailsInTheResolverAndThenTheDownload)
{
    start();
    QGuiApplication::clipboard()->setText(QStringLiteral("   "));
    window->repaint();
    window->btnDownload->click();
    EXPECT_TRUE(window->Label4->text().startsWith(QStringLiteral("Error: ")))
        << window->Label4->text().toStdString();
    expectRestoredAfterFailure();
}

TEST_F(EndToEndDownload, anUnknownVideoOrAStaleTokenIsAnError)
{
    start();
    const QString watch = service->watchAddress(QStringLiteral("Sample Clip.flv"));
    download(watch.left(watch.indexOf(QStringLiteral("v=")) + 2) + QStringLiteral("000000000000"));
    EXPECT_TRUE(window->Label4->text().startsWith(QStringLiteral("Error: ")))
        << window->Label4->text().toStdString();
    expectRestoredAfterFailure();
}

} // namespace
