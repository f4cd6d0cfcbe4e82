// The main window on a real X server (a virtual one of the test's own, the xcb platform): what the
// user sees while the watch page is fetched, what becomes of clicks made then, and a close of the
// window during a download, sent the way a window manager sends it.
#include "app/Twips.h"
#include "app/frmMain.h"
#include "retrieval/Resolver.h"
#include "support/DesktopPrograms.h"
#include "support/LocalHttpServer.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"
#include "support/RealDisplayMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

// Body of the stub watch page that both tests serve at /watch.
const char *const WatchPage =
    R"(<script>var a = {"video_id": "v1", "t": "k1"};</script><title>YouTube - Real display</title>)";

// Moves the pointer to a point relative to the window's origin and presses button 1; true when
// runHelper yields a value.
bool click(WId window, QPoint at)
{
    return runHelper(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                      QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                      QStringLiteral("1")})
        .has_value();
}

// What a window manager sends when the user closes a window: WM_DELETE_WINDOW.
bool sendCloseRequest(WId window)
{
    // Without the X11 native interface (another platform plugin) no message can be sent, so false.
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t *connection = x11->connection();
    // Interns the atom, creating it if absent since only_if_exists is 0; a failed reply gives
    // XCB_ATOM_NONE, and xcb replies are the caller's to free.
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes the payload five 32-bit words: the protocol atom, then a timestamp.
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the window itself with an empty event mask, which delivers the message to the client
    // that created the window.
    xcb_send_event(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    // xcb buffers requests; without the flush the message might not leave before the test starts
    // waiting.
    xcb_flush(connection);
    return true;
}

// The number of pixels whose colour differs (every pixel when the sizes differ).
qint64 differingPixels(const QImage &a, const QImage &b)
{
    // Different sizes count as the area of the larger bounding box: 100x20 against 90x30 gives 100
    // * 30 = 3000.
    if (a.size() != b.size())
        return qint64(qMax(a.width(), b.width())) * qMax(a.height(), b.height());
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Only red, green and blue are compared: qRgb sets alpha to 255 on both sides, so
        // differing transparency is ignored.
        for (int x = 0; x < a.width(); ++x)
            differing += qRgb(qRed(a.pixel(x, y)), qGreen(a.pixel(x, y)), qBlue(a.pixel(x, y)))
                    != qRgb(qRed(b.pixel(x, y)), qGreen(b.pixel(x, y)), qBlue(b.pixel(x, y)))
                ? 1
                : 0;
    }
    return differing;
}

// The watch page answers only once the test lets it (a file appears), as a slow page would.
class HeldWatchPage
{
public:
    HeldWatchPage()
    {
        // Runs on the server's side: it marks the request with the started file, then holds the
        // reply for up to 400 * 50 ms = 20 s until the released file appears, and answers anyway
        // after that.
        server.get("/watch", [this](const LocalHttpServer::Request &) {
            QFile(started()).open(QIODevice::WriteOnly);
            for (int i = 0; i < 400 && !QFile::exists(released()); ++i)
                server.pause(50ms);
            return LocalHttpServer::Reply::text(WatchPage, "text/html");
        });
        server.get("/get_video", [](const LocalHttpServer::Request &) {
            // A ten-byte body is the whole video here.
            return LocalHttpServer::Reply::text("0123456789", "video/x-flv");
        });
    }
    QString started() const { return sync.filePath(QStringLiteral("started")); }
    QString released() const { return sync.filePath(QStringLiteral("released")); }

    // Shared by the handler, the test and the observer shell script through file paths.
    QTemporaryDir sync;
    LocalHttpServer server;
};

// The click's changes are painted before the blocking fetch starts, and a click made during the
// fetch (aimed at "Cancel", disabled then) is not delivered to it afterwards, when "Cancel" is on.
TEST(RealDisplay, theClickIsPaintedBeforeThePageFetchAndClicksMadeDuringItAreDropped)
{
    TempAppFolder app;
    HeldWatchPage page;
    ASSERT_TRUE(page.server.start());
    Module1::setVideoServiceHost(QStringLiteral("127.0.0.1:%1").arg(page.server.port()));

    frmMain window;
    window.Form_Load();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString address = page.server.url(QStringLiteral("/watch?v=v1"));
    QGuiApplication::clipboard()->setText(address);
    // Waits until the address box holds the clipboard address, repainting on each try.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        window.repaint();
        return window.Text1->text() == address;
    }));
    const WId id = window.winId();
    const QPoint download = window.btnDownload->geometry().center();
    const QPoint cancel = window.Command4->geometry().center();
    const QString shot = page.sync.filePath(QStringLiteral("during.png"));

    // Once the page is asked for: a screenshot, a click on "Cancel", then the page may come.
    QProcess observer;
    // The script polls up to 400 * 0.05 s = 20 s for the started file, waits 0.3 s, screenshots
    // the window with import, clicks Cancel's centre, and 0.5 s later releases the page.
    observer.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("for i in $(seq 400); do [ -e '%1' ] && break; sleep 0.05; done; sleep 0.3; "
                        "import -window %2 '%3' && xdotool mousemove --window %2 %4 %5 click 1; "
                        "sleep 0.5; touch '%6'")
             .arg(page.started())
             .arg(id)
             .arg(shot)
             .arg(cancel.x())
             .arg(cancel.y())
             .arg(page.released())});
    ASSERT_TRUE(observer.waitForStarted(5000));
    // Clicked only after the observer is running, so it is already watching for the request.
    ASSERT_TRUE(click(id, download));
    ASSERT_TRUE(QTest::qWaitFor([&] { return observer.state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString status = window.Label4->text();
            return status == QLatin1String("File downloaded.") || status == QLatin1String("Stopped.")
                || status.startsWith(QLatin1String("Error"));
        },
        30000));
    // A Cancel click handed on after the fetch would stop the download, so a finished download
    // shows the click was dropped.
    EXPECT_EQ(window.Label4->text(), QStringLiteral("File downloaded."))
        << "the click on Cancel was delivered";

    const QImage during(shot);
    ASSERT_FALSE(during.isNull()) << "no screenshot was taken";
    // The label is set to the expected text and grabbed; its geometry is in window coordinates, as
    // the window screenshot is, so the cut-out must match pixel for pixel.
    window.Label4->setText(QStringLiteral("Getting file name..."));
    EXPECT_EQ(differingPixels(during.copy(window.Label4->geometry()), window.Label4->grab().toImage()), 0)
        << "the status line did not show \"Getting file name...\" during the fetch";
    // Disabling the button renders the disabled look to compare with what the screenshot caught.
    window.btnDownload->setEnabled(false);
    EXPECT_EQ(
        differingPixels(during.copy(window.btnDownload->geometry()), window.btnDownload->grab().toImage()), 0)
        << "\"Download!\" did not look disabled during the fetch";
    // Clears the host set at the start of the test.
    Module1::setVideoServiceHost(QString());
}

// A close of the window while the download waits for its request ends the program's process.
TEST(RealDisplay, closingTheWindowDuringADownloadEndsTheProcess)
{
    TempAppFolder app;
    LocalHttpServer server;
    std::atomic<bool> videoRequested {false};
    server.get("/watch", [](const LocalHttpServer::Request &) {
        return LocalHttpServer::Reply::text(WatchPage, "text/html");
    });
    server.get("/get_video", [&](const LocalHttpServer::Request &) {
        videoRequested = true;
        return LocalHttpServer::Reply::streamed(
            1000000, "video/x-flv", [&server](std::uint64_t offset, char *buffer, std::size_t size) -> std::ptrdiff_t {
                if (offset > 0) {
                    server.pause(60s);
                    return LocalHttpServer::Cut;
                }
                const std::size_t piece = std::min<std::size_t>(size, 10);
                std::copy_n("0123456789", piece, buffer);
                return std::ptrdiff_t(piece);
            });
    });
    ASSERT_TRUE(server.start());
    QGuiApplication::clipboard()->setText(server.url(QStringLiteral("/watch?v=v1")));

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // The program runs in its own process, given the app folder and the stub server's host.
    program.start(QStringLiteral(QUENDAL_WINDOW_PROCESS),
                  {app.path(), QStringLiteral("127.0.0.1:%1").arg(server.port())});
    ASSERT_TRUE(program.waitForStarted(10000));
    const std::optional<QByteArray> found =
        runHelper(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--name"), QStringLiteral("^Quendal 2\\.8\\.0$")});
    ASSERT_TRUE(found && !found->trimmed().isEmpty()) << "the window did not appear";
    // The first window id xdotool prints, one per line.
    const WId id = found->trimmed().split('\n').first().toULongLong();

    // The centre of a rectangle given in twips; this click starts the download awaited next.
    ASSERT_TRUE(click(id, twipsRect(120, 3360, 1095, 375).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return videoRequested.load(); }, 20000)) << "no download was started";
    ASSERT_TRUE(sendCloseRequest(id));
    const bool ended = QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000);
    // A process still running after 20 s is killed so none is left behind; the test still fails
    // below.
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    EXPECT_TRUE(ended) << "the program went on running after its window was closed";
    // A normal exit with code 0, not a crash or a kill.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace

int main(int argc, char **argv)
{
    // No window manager runs, so sendCloseRequest sends the close message in its place.
    return runTestsOnRealDisplay(argc, argv, WithWindowManager::No);
}
