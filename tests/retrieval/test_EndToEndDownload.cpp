#include "app/frmMain.h"
#include "retrieval/Inet.h"
#include "retrieval/Resolver.h"
#include "support/OpenDescriptors.h"
#include "support/RangeServer.h"
#include "support/TempAppFolder.h"
#include "support/VideoServiceProcess.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct FaultCase
{
    const char *mode;
    const char *statusStart; // the whole reason, or its start when the figures vary
    const char *statusEnd; // and how it ends, or nothing
};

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
        // The program's tries with short waits, so a cut does not cost a case 15 s.
        inet2().setTries(Inet::DefaultTries, 10ms);
    }

    Inet &inet2() const { return *static_cast<Inet *>(window->Inet2); }

    // The user copies the watch address; the window's repaint puts it in the address box.
    void download(const QString &watchAddress)
    {
        QGuiApplication::clipboard()->setText(watchAddress);
        window->repaint();
        ASSERT_EQ(window->Text1->text(), watchAddress);
        window->btnDownload->click();
    }

    QByteArray saved(const QString &name = QStringLiteral("Sample Clip"),
                     const QString &extension = QStringLiteral(".flv")) const
    {
        QFile file(app.downloads() + name + extension);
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

    // A download of the watch page with the fault's mode ends in the failure path with its reason.
    void expectFaultEndsInItsOwnError(const QString &watch, const FaultCase &c)
    {
        download(watch + QStringLiteral("&fault=") + QLatin1String(c.mode));
        const QString status = window->Label4->text();
        EXPECT_TRUE(status.startsWith(QLatin1String(c.statusStart))) << status.toStdString();
        EXPECT_TRUE(status.endsWith(QLatin1String(c.statusEnd))) << status.toStdString();
        expectRestoredAfterFailure();
    }

    // Descriptors this process holds open on files in folder (the spool of a download included).
    static qsizetype descriptorsUnder(const QString &folder)
    {
        return countStartingWith(openDescriptors(), folder);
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

// Every fault ends in the failure path with its own reason on the status line, never with the
// video saved under its name.
TEST_F(EndToEndDownload, everyFaultOfTheServiceEndsInItsOwnErrorWithTheButtonsRestored)
{
    const FaultCase cases[] = {
        // The service names no validator and takes no ranges: each try asks for the whole again.
        {"cut", "Error: Connection cut after 153638 of 307277 bytes (5 tries)", ""},
        {"chunked", "Error: The server sent no Content-Length", ""},
        {"huge-length", "Error: The video is too large: 3000000000 bytes", ""},
        {"negative-length", "Error: The server sent an invalid Content-Length", ""},
        {"http500", "Error: HTTP 500 Internal Server Error", ""},
        {"stall", "Error: No data received for 2 seconds after 153638 of 307277 bytes (5 tries)", ""},
        {"status:302", "Error: HTTP 302 Found without a Location", ""},
        {"status:300", "Error: HTTP 300 Multiple Choices", ""}, // the reason phrase the service sends
        {"status:304", "Error: HTTP 304 Not Modified", ""},
        {"partial", "Error: HTTP 206 Partial Content", ""},
        {"chunked-length", "Error: A chunked body with a Content-Length", ""},
        {"double-length", "Error: Two different Content-Lengths (153638 and 307277)", ""},
        // Bodies that never end: stopped when their headers arrive.
        {"endless", "Error: The server sent no Content-Length", ""},
        {"endless-huge", "Error: The video is too large: 3000000000 bytes", ""},
    };
    start();
    static_cast<Inet *>(window->Inet2)->setStallTimeout(2);
    const QString watch = service->watchAddress(QStringLiteral("Sample Clip.flv"));
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.mode);
        expectFaultEndsInItsOwnError(watch, c);
        EXPECT_FALSE(QFile::exists(app.downloads() + QStringLiteral("Sample Clip.flv")))
            << "a failed download stands under the video's name";
    }
}

struct ResumeRow
{
    const char *name;
    QByteArray etag; // the validator the video server names; none when empty
    QList<RangeServer::Plan> plans;
    const char *status;
    bool savesChangedVideo; // the video changed on the server meanwhile
    QList<QByteArray> ranges; // what each request asked
};

// A cut transfer is tried again inside Inet2: by a range when the server takes ranges and names a
// validator, else whole. Either way the saved file is exactly the video's bytes; a transfer that
// cannot be completed fails in its own words and is never joined to anything else. The watch page
// comes from the local video service, the video from a file server of the test's own that serves
// ranges.
TEST_F(EndToEndDownload, aCutTransferResumesToTheExactBytesOrFailsInItsOwnWords)
{
    const qint64 half = 153638;
    QByteArray changed(200000, Qt::Uninitialized);
    QRandomGenerator generator(11);
    for (char &byte : changed)
        byte = char(generator.bounded(256));
    const QByteArray tag = "\"sample-1\"";
    const ResumeRow rows[] = {
        {"aCutThatResumes", tag, {RangeServer::cutAt(half), RangeServer::whole()}, "File downloaded.", false, {"", "bytes=153638-"}},
        {"aVideoThatChangedMeanwhile", tag, {RangeServer::cutAt(half), RangeServer::whole(1)}, "File downloaded.", true, {"", "bytes=153638-"}},
        {"aCutWithoutValidator", {}, {RangeServer::cutAt(half), RangeServer::whole()}, "File downloaded.", false, {"", ""}},
        {"aServerThatCutsEveryTry", tag, {RangeServer::cutAt(half)},
         "Error: Connection cut after 153638 of 307277 bytes (5 tries)", false,
         {"", "bytes=153638-", "bytes=153638-", "bytes=153638-", "bytes=153638-"}},
        // The part is refused, what was held dropped, and the whole video asked for again.
        {"aPartWithAWrongContentRange", tag, {RangeServer::cutAt(half), RangeServer::withContentRange("bytes 0-153637/307277")},
         "File downloaded.", false, {"", "bytes=153638-", ""}},
        {"aPartOfAnotherVersion", tag, {RangeServer::cutAt(half), RangeServer::ignoringIfRange(1)}, "File downloaded.", true,
         {"", "bytes=153638-", ""}},
    };
    start();
    const QString watch = service->watchAddress(QStringLiteral("Sample Clip.flv"));
    for (const ResumeRow &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(app.downloads() + QStringLiteral("Sample Clip.flv"));
        RangeServer videos({{video, row.etag, {}}, {changed, "\"sample-2\"", {}}}, row.plans);
        ASSERT_TRUE(videos.start());
        Module1::setVideoServiceHost(videos.host());
        download(watch);
        EXPECT_EQ(window->Label4->text(), QLatin1String(row.status));
        QList<QByteArray> ranges;
        for (const RangeServer::Request &request : videos.requests())
            ranges.append(request.range);
        EXPECT_EQ(ranges, row.ranges);
        if (window->Label4->text() == QLatin1String("File downloaded.")) {
            EXPECT_TRUE(saved() == (row.savesChangedVideo ? changed : video)) << "the saved file is not the video";
            EXPECT_EQ(window->lblSize->text(), row.savesChangedVideo ? QStringLiteral("200 Kb") : QStringLiteral("307 Kb"));
            EXPECT_EQ(window->Label7->text(), QStringLiteral("100%"));
        } else {
            expectRestoredAfterFailure();
            EXPECT_FALSE(QFile::exists(app.downloads() + QStringLiteral("Sample Clip.flv")));
            // What was written is the start of the video and nothing else.
            const QByteArray partial = saved(QStringLiteral("Sample Clip"), QStringLiteral(".flv.part"));
            EXPECT_EQ(partial.size(), half / 1024 * 1024);
            EXPECT_TRUE(partial == video.left(partial.size())) << "the partial file holds bytes not the video's";
        }
        EXPECT_EQ(descriptorsUnder(app.downloads()), 0);
    }
}

// "Cancel" or a close while the transfer waits to try again ends the download at once, as they
// end it during any wait for the request: no later try is made.
TEST_F(EndToEndDownload, cancelOrCloseWhileTheTransferWaitsToTryAgainEndsTheDownloadAtOnce)
{
    start();
    inet2().setTries(Inet::DefaultTries, 30s); // far longer than a case may take
    const QString watch = service->watchAddress(QStringLiteral("Sample Clip.flv"));
    for (const char *how : {"cancel", "close"}) {
        SCOPED_TRACE(how);
        RangeServer videos({{video, "\"sample-1\"", {}}}, {RangeServer::cutAt(153638), RangeServer::whole()});
        ASSERT_TRUE(videos.start());
        Module1::setVideoServiceHost(videos.host());
        const QMetaObject::Connection clicker =
            QObject::connect(window->Inet2, &HttpTransfer::RetryWaiting, window.get(), [&] {
                // The cut: the transfer waits to connect again, and the user gives up.
                QTimer::singleShot(0, window.get(), [this, how] {
                    if (QLatin1String(how) == QLatin1String("cancel"))
                        window->Command4->click();
                    else
                        window->close();
                });
            });
        QElapsedTimer clock;
        clock.start();
        download(watch);
        QObject::disconnect(clicker);
        EXPECT_LT(clock.elapsed(), 15000) << "the download waited for the next try";
        EXPECT_EQ(videos.requests().size(), 1);
        if (QLatin1String(how) == QLatin1String("cancel")) {
            EXPECT_EQ(window->Label4->text(), QStringLiteral("Stopped."));
            EXPECT_TRUE(window->btnDownload->isEnabled());
        } else {
            EXPECT_TRUE(window->isHidden());
        }
        EXPECT_FALSE(QFile::exists(app.downloads() + QStringLiteral("Sample Clip.flv")));
    }
}

// While the transfer waits to try again the status line says so, counting the seconds down, and its
// tooltip holds the whole reason; the new try's states, then the download's own texts, follow.
TEST_F(EndToEndDownload, theWaitBeforeAnotherTryIsSaidOnTheStatusLine)
{
    start();
    inet2().setTries(Inet::DefaultTries, 1500ms);
    const QString watch = service->watchAddress(QStringLiteral("Sample Clip.flv"));
    RangeServer videos({{video, "\"sample-1\"", {}}}, {RangeServer::cutAt(153638), RangeServer::whole()});
    ASSERT_TRUE(videos.start());
    Module1::setVideoServiceHost(videos.host());

    QStringList texts;
    QStringList toolTips;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (texts.isEmpty() || texts.last() != window->Label4->text()) {
            texts.append(window->Label4->text());
            toolTips.append(window->Label4->toolTip());
        }
    });
    watcher.start(20);
    download(watch);
    watcher.stop();

    EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    EXPECT_TRUE(saved() == video);
    EXPECT_EQ(window->Label4->toolTip(), QString()) << "the reason went with the wait";
    const qsizetype first = texts.indexOf(QStringLiteral("Connection cut at 49 %, trying again in 2 s (try 2)..."));
    ASSERT_GE(first, 0) << texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(toolTips.at(first), QStringLiteral("Connection cut after 153638 of 307277 bytes"));
    ASSERT_LT(first + 1, texts.size());
    EXPECT_EQ(texts.at(first + 1), QStringLiteral("Connection cut at 49 %, trying again in 1 s (try 2)..."))
        << texts.join(QStringLiteral(" | ")).toStdString();
}

// The watch page is fetched while the window waits: one that never ends, trickles in or is huge
// ends in a clear error instead of freezing the window or filling the memory.
TEST_F(EndToEndDownload, aWatchPageThatNeverEndsTricklesOrIsHugeEndsInItsOwnError)
{
    const FaultCase cases[] = {
        {"page-endless", "Error: Watch page failed: The answer is larger than 8 MiB", ""},
        {"page-huge:20000000", "Error: Watch page failed: The answer is larger than 8 MiB", ""},
        {"page-trickle", "Error: Watch page failed: No complete answer within 3 seconds after ", " bytes"},
    };
    start();
    static_cast<Inet *>(window->Inet1)->setPageLimits(3, Inet::DefaultPageLimitBytes);
    const QString watch = service->watchAddress(QStringLiteral("Sample Clip.flv"));
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.mode);
        expectFaultEndsInItsOwnError(watch, c);
    }
}

// A failed second download of a saved video leaves the first copy as it was; a successful one
// replaces it. The spooled body is given back once the download has ended.
TEST_F(EndToEndDownload, aFailedRedownloadKeepsTheGoodCopyAndNothingStaysOpen)
{
    start();
    const QString watch = service->watchAddress(QStringLiteral("Sample Clip.flv"));
    download(watch);
    ASSERT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    ASSERT_TRUE(saved() == video);
    EXPECT_FALSE(QFile::exists(app.downloads() + QStringLiteral("Sample Clip.flv.part")));
    EXPECT_EQ(descriptorsUnder(app.downloads()), 0) << "the spool of the finished download is still held";

    for (const char *mode : {"cut", "chunked", "partial"}) {
        SCOPED_TRACE(mode);
        download(watch + QStringLiteral("&fault=") + QLatin1String(mode));
        EXPECT_TRUE(window->Label4->text().startsWith(QLatin1String("Error: ")))
            << window->Label4->text().toStdString();
        EXPECT_TRUE(saved() == video) << "the good copy was changed";
        EXPECT_EQ(descriptorsUnder(app.downloads()), 0);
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
