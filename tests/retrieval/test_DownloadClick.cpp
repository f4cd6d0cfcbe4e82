/*
 * Drives the main window's Download button in a ScriptedWindowTest, where the watch page and the
 * video are served by scripted transfers. Each test checks the status label, the button states
 * that states() returns, and the requests that were made. The cases are an empty address, a full
 * resolve-then-download run, and the resolver's failures, which still run the download with an
 * empty address.
 */
#include "app/frmMain.h"
#include "retrieval/Resolver.h"
#include "support/QtPrinters.h"
#include "support/ScriptedTransfer.h"
#include "support/ScriptedWindow.h"
#include "support/TempAppFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

namespace {

using DownloadClickTest = ScriptedWindowTest;
using States = ButtonStates;

TEST_F(DownloadClickTest, anEmptyAddressAsksForOneAndLeavesOpenDisabled)
{
    // Play is enabled and Tag is set beforehand, so that the test shows the empty-address path
    // resets both.
    window->imgPlay->setEnabled(true);
    window->Tag = QStringLiteral("Cancel");
    window->btnDownload->click();
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Please Enter YouTube Url!"));
    EXPECT_EQ(states(), (States {true, false, true, false, false}));
    EXPECT_EQ(window->Tag, QString());
    EXPECT_TRUE(page->openedUrls.isEmpty());
}

TEST_F(DownloadClickTest, resolvingThenTransferringThenCompleted)
{
    // The scripted watch page holds a title and the "video_id" and "t" values. These are expected
    // again in the get_video request, and the title "Clip" is expected to give Clip.flv.
    page->page = QStringLiteral("<title>YouTube - Clip</title> \"video_id\": \"v\", \"t\": \"k\"");
    video->body = QByteArray(2000, 'x');
    video->headers[QStringLiteral("content-length")] = QStringLiteral("2000");
    std::optional<States> resolving, transferring;
    // Button states are caught at two moments: just before the watch page is opened, and before
    // the first video chunk only, because the optional stays set after that.
    page->beforeOpen = [&] { resolving = states(); };
    video->beforeChunk = [&] {
        if (!transferring)
            transferring = states();
    };
    window->Text1->setText(QStringLiteral("http://127.0.0.1/watch?v=v"));
    window->btnDownload->click();

    // Asserted, so that the dereferences below never read an empty optional.
    ASSERT_TRUE(resolving && transferring);
    EXPECT_EQ(*resolving, (States {false, false, true, false, true}));
    EXPECT_EQ(*transferring, (States {false, true, false, false, true}));
    EXPECT_EQ(states(), (States {true, false, true, true, false}));
    EXPECT_EQ(video->executedUrls,
              QStringList {QStringLiteral("GET http://") + Module1::VideoServiceHost()
                           + QStringLiteral("/get_video?video_id=v&t=k")});
    EXPECT_EQ(window->Label4->text(), QStringLiteral("File downloaded."));
    EXPECT_TRUE(QFile::exists(app.downloads() + QStringLiteral("Clip.flv")));
}

// The download still runs with no address and fails, but its text tells why the resolver found no
// video: never "No address given" to a person who gave one.
TEST_F(DownloadClickTest, aFailedResolutionStillRunsTheDownloadWhichFailsWithTheResolversReason)
{
    struct Case
    {
        const char *what;
        std::function<void(ScriptedTransfer &)> script;
        QString status;
    };
    const Case cases[] = {
        {"no title", [](ScriptedTransfer &t) { t.page = QStringLiteral("<html>no title here</html>"); },
         QStringLiteral("Error: No video on the watch page")},
        {"fetch failed", [](ScriptedTransfer &t) { t.openError = QStringLiteral("HTTP 404 Not Found"); },
         QStringLiteral("Error: Watch page failed: HTTP 404 Not Found")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's script sets only its own field, so the page error left by the previous case
        // is cleared first.
        page->openError.reset();
        c.script(*page);
        video->executedUrls.clear();
        // The video transfer refuses the empty address with this text. The status checked below
        // shows that the resolver's reason is given instead.
        video->executeError = QStringLiteral("No address given");
        Module1::VideoTitle = QStringLiteral("old title");
        window->Text1->setText(QStringLiteral("http://127.0.0.1/watch?v=x"));
        window->btnDownload->click();
        // "GET " with nothing after it is the empty address the download ran with.
        EXPECT_EQ(video->executedUrls, QStringList {QStringLiteral("GET ")})
            << "the download runs with no address";
        EXPECT_EQ(window->Label4->text(), c.status);
        EXPECT_EQ(states(), (States {true, false, true, false, false}));
    }
}

} // namespace
