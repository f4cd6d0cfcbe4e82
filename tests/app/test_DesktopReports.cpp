// What the desktop learns of a download: a notification when it ends while the window is in the
// background, and the transfer's progress on the task bar. The real window on a real X server of
// the test's own with a window manager (another program's window in front puts Quendal in the
// background), the real transfer against the local video service, the real encoder, and a session
// bus of the test's own with a small notification server on it.
#include "app/BuildConfig.h"
#include "app/frmMain.h"
#include "platform/ApplicationFolder.h"
#include "platform/ShellOpen.h"
#include "support/DesktopPrograms.h"
#include "support/NotificationServer.h"
#include "support/SampleClip.h"
#include "support/SessionBus.h"
#include "support/TempAppFolder.h"
#include "support/VideoServiceProcess.h"

#include "support/QtPrinters.h"
#include "support/RealDisplayMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>

#include <cstdio>
#include <memory>

namespace {

const QString Title = QStringLiteral("Sample Clip");

class DesktopReportsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << bus.failure().toStdString();
        ASSERT_FALSE(other.id().isEmpty()) << "the other program's window did not appear";
        ASSERT_TRUE(makeSampleClip(library.path() + QStringLiteral("/Sample Clip.flv")));
        ASSERT_TRUE(app.installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")));
        platform::setShellOpener([this](const QString &target) {
            opened.append(target);
            return 42;
        });
    }
    void TearDown() override
    {
        window.reset();
        service.reset();
        platform::setShellOpener({});
        for (const QString &name : connectionNames)
            QDBusConnection::disconnectFromBus(name);
    }

    QDBusConnection connectionTo(const QString &address)
    {
        connectionNames.append(QStringLiteral("quendal-") + QUuid::createUuid().toString(QUuid::Id128));
        return QDBusConnection::connectToBus(address, connectionNames.last());
    }

    void startServer(NotificationServer::Serve serve = NotificationServer::Serve::Notifications)
    {
        server = std::make_unique<NotificationServer>(bus.address(), serve);
        ASSERT_TRUE(server->isRunning()) << server->failure().toStdString();
    }

    void startService(const QStringList &arguments = {})
    {
        service = std::make_unique<VideoServiceProcess>(library.path(), arguments);
        ASSERT_TRUE(service->isRunning());
    }

    void openWindow(const QDBusConnection &connection, bool notifications = true)
    {
        window = std::make_unique<frmMain>();
        window->Form_Load();
        window->enableDesktopReports(connection, notifications);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Another program's window comes to the front: none of Quendal's windows is active.
    void putInTheBackground()
    {
        ASSERT_TRUE(activateWindow(other.id()));
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, 10000))
            << "Quendal's window stayed active";
    }

    void bringToTheFront()
    {
        ASSERT_TRUE(activateWindow(QString::number(window->winId())));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 10000));
    }

    // Runs one whole click of "Download!" (the download, and the conversion when one is picked).
    void download(const QString &address, const QString &target = QStringLiteral("FLV file"))
    {
        window->Combo1->setCurrentText(target);
        window->Text1->setText(address);
        window->btnDownload->click();
    }

    // Once this answers, the server has handled every call the window made before it: the bus
    // keeps the order of one sender's messages to one receiver.
    void roundTrip(QDBusConnection connection)
    {
        const QDBusPendingCall ping = connection.asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ping.isFinished(); }, 10000));
    }

    QString watch(const QString &query = QString()) const
    {
        return service->watchAddress(QStringLiteral("Sample Clip.flv")) + query;
    }

    SessionBus bus;
    OtherWindow other;
    QTemporaryDir library;
    TempAppFolder app;
    QStringList opened;
    QStringList connectionNames;
    std::unique_ptr<NotificationServer> server;
    std::unique_ptr<VideoServiceProcess> service;
    std::unique_ptr<frmMain> window;
};

struct OutcomeCase
{
    const char *query; // after the watch address
    const char *target;
    const char *status; // what the status line shows at the end
    const char *body; // what the notification says
    const char *category;
};

// One notification for each outcome, naming the video, with the desktop entry's name, icon and
// id and a default action; the next one of the same video replaces it.
TEST_F(DesktopReportsTest, eachOutcomeInTheBackgroundSendsOneNotificationNamingTheVideo)
{
    startServer();
    startService();
    const QDBusConnection client = connectionTo(bus.address());
    openWindow(client);
    putInTheBackground();
    const OutcomeCase cases[] = {
        {"", "FLV file", "File downloaded.", "File downloaded.", "transfer.complete"},
        {"", "MP3 Sound (MP3)", "Done!", "Done! Converted to MP3 Sound (MP3).", "transfer.complete"},
        {"&fault=http500", "FLV file", "Error: HTTP 500 Internal Server Error",
         "Error: HTTP 500 Internal Server Error", "transfer.error"},
    };
    for (const OutcomeCase &c : cases) {
        SCOPED_TRACE(c.status);
        putInTheBackground();
        const qsizetype before = server->notifications.size();
        download(watch(QLatin1String(c.query)), QLatin1String(c.target));
        ASSERT_EQ(window->Label4->text(), QLatin1String(c.status));
        roundTrip(client);
        ASSERT_EQ(server->notifications.size(), before + 1);
        const NotificationServer::Notification &n = server->notifications.last();
        EXPECT_EQ(n.summary, Title);
        EXPECT_EQ(n.body, QLatin1String(c.body));
        EXPECT_EQ(n.appName, QStringLiteral("Quendal"));
        EXPECT_EQ(n.appIcon, QStringLiteral("quendal"));
        EXPECT_EQ(n.hints.value(QStringLiteral("desktop-entry")).toString(),
                  QLatin1String(BuildConfig::DesktopFileName));
        EXPECT_EQ(n.hints.value(QStringLiteral("category")).toString(), QLatin1String(c.category));
        EXPECT_EQ(n.actions.value(0), QStringLiteral("default"));
    }
    ASSERT_EQ(server->notifications.size(), 3);
    EXPECT_EQ(server->notifications[0].replacesId, 0u);
    EXPECT_EQ(server->notifications[1].replacesId, server->notifications[0].id)
        << "the second download of the same video stacked a notification";
    EXPECT_EQ(server->notifications[2].replacesId, 0u) << "another address is another download";
}

TEST_F(DesktopReportsTest, aFailedWatchPageNamesTheAddressAndTheReason)
{
    startServer();
    startService();
    const QDBusConnection client = connectionTo(bus.address());
    openWindow(client);
    putInTheBackground();
    const QString address = QStringLiteral("http://127.0.0.1:%1/watch?v=nothing-here")
                                .arg(service->host().section(QLatin1Char(':'), 1));
    download(address);
    ASSERT_TRUE(window->Label4->text().startsWith(QLatin1String("Error: ")))
        << window->Label4->text().toStdString();
    roundTrip(client);
    ASSERT_EQ(server->notifications.size(), 1);
    EXPECT_EQ(server->notifications[0].summary, address);
    EXPECT_EQ(server->notifications[0].body, window->Label4->text().simplified());
    EXPECT_FALSE(server->notifications[0].body.contains(QLatin1Char('\r')));
}

TEST_F(DesktopReportsTest, noneWhileTheWindowIsActiveNorWhenTheUserTurnedThemOff)
{
    startServer();
    startService();
    const QDBusConnection client = connectionTo(bus.address());
    openWindow(client);
    bringToTheFront();
    download(watch());
    ASSERT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    download(watch(QStringLiteral("&fault=http500")));
    ASSERT_TRUE(window->Label4->text().startsWith(QLatin1String("Error: ")));
    roundTrip(client);
    EXPECT_EQ(server->notifications.size(), 0) << "a notification came while the window was active";

    openWindow(client, false); // --no-notifications
    putInTheBackground();
    server->updates.clear();
    download(watch());
    ASSERT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    roundTrip(client);
    EXPECT_EQ(server->notifications.size(), 0) << "a notification came with notifications off";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !server->updates.isEmpty() && !server->updates.last().visible; }, 5000))
        << "the task bar's progress is not the notifications' business";
}

// The progress rises from the bytes received while the download waits on a slow link, reaches the
// whole, and is taken away at the end; a few updates a second at most.
TEST_F(DesktopReportsTest, theTaskBarShowsTheTransfersProgressRisingToTheWholeThenClears)
{
    startServer(NotificationServer::Serve::UpdatesOnly);
    const qint64 size = QFileInfo(library.path() + QStringLiteral("/Sample Clip.flv")).size();
    ASSERT_GT(size, 20000);
    startService({QStringLiteral("--rate"), QString::number(size * 2 / 5)}); // about 2.5 s
    const QDBusConnection client = connectionTo(bus.address());
    openWindow(client);
    putInTheBackground();
    QElapsedTimer clock;
    clock.start();
    download(watch());
    const qint64 tookMs = clock.elapsed();
    ASSERT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !server->updates.isEmpty() && !server->updates.last().visible; }, 5000))
        << "the progress was not cleared at the end";

    QList<double> shown;
    for (const NotificationServer::Update &update : std::as_const(server->updates)) {
        EXPECT_EQ(
            update.appUri,
            QStringLiteral("application://%1.desktop").arg(QLatin1String(BuildConfig::DesktopFileName)));
        if (update.visible)
            shown.append(update.progress);
    }
    ASSERT_GE(shown.size(), 3) << "the task bar saw no progress during the transfer";
    EXPECT_LT(shown.first(), 0.5);
    EXPECT_EQ(shown.last(), 1.0);
    for (qsizetype i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i], shown[i - 1]) << "the progress went back at update " << i;
    const qsizetype between =
        std::count_if(shown.begin(), shown.end(), [](double p) { return p > 0 && p < 1; });
    EXPECT_GE(between, 2) << "no figures between the start and the whole";
    // At most one update each 250 ms, the full bar sent at once besides.
    EXPECT_LE(shown.size(), tookMs / 250 + 2) << shown.size() << " updates in " << tookMs << " ms";
}

TEST_F(DesktopReportsTest, clickingTheNotificationOpensTheDownloadFolder)
{
    startServer();
    startService();
    const QDBusConnection client = connectionTo(bus.address());
    openWindow(client);
    putInTheBackground();
    download(watch());
    roundTrip(client);
    ASSERT_EQ(server->notifications.size(), 1);
    server->invokeDefaultAction(server->notifications[0].id + 100); // another program's notification
    server->invokeDefaultAction(server->notifications[0].id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 5000));
    EXPECT_EQ(opened, QStringList {platform::downloadFolder()});
}

// No notification server on the bus, or no bus at all: the downloads go on as ever.
TEST_F(DesktopReportsTest, withoutAServerOrABusEveryDownloadStillEnds)
{
    startService();
    const QDBusConnection none =
        connectionTo(QStringLiteral("unix:path=") + app.path() + QStringLiteral("/no-bus"));
    ASSERT_FALSE(none.isConnected());
    for (const QDBusConnection &connection : {connectionTo(bus.address()), none}) {
        openWindow(connection);
        putInTheBackground();
        for (int i = 0; i < 2; ++i) {
            download(watch());
            EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
            EXPECT_TRUE(window->btnDownload->isEnabled());
            EXPECT_TRUE(window->imgPlay->isEnabled());
        }
        download(watch(QStringLiteral("&fault=http500")));
        EXPECT_TRUE(window->Label4->text().startsWith(QLatin1String("Error: ")));
        EXPECT_TRUE(window->btnDownload->isEnabled());
    }
}

} // namespace

int main(int argc, char **argv)
{
    return runTestsOnRealDisplay(argc, argv, WithWindowManager::Yes);
}
