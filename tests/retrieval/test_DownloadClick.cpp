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

namespace {

using DownloadClickTest = ScriptedWindowTest;
using States = ButtonStates;

TEST_F(DownloadClickTest, anEmptyAddressAsksForOneAndLeavesOpenDisabled)
{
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
    page->page = QStringLiteral("<title>YouTube - Clip</title> \"video_id\": \"v\", \"t\": \"k\"");
    video->body = QByteArray(2000, 'x');
    video->headers[QStringLiteral("content-length")] = QStringLiteral("2000");
    std::optional<States> resolving, transferring;
    page->beforeOpen = [&] { resolving = states(); };
    video->beforeChunk = [&] {
        if (!transferring)
            transferring = states();
    };
    window->Text1->setText(QStringLiteral("http://127.0.0.1/watch?v=v"));
    window->btnDownload->click();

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

TEST_F(DownloadClickTest, aFailedResolutionStillRunsTheDownloadWhichFails)
{
    page->page = QStringLiteral("<html>no title here</html>");
    video->executeError = QStringLiteral("No address given");
    Module1::VideoTitle = QStringLiteral("old title");
    window->Text1->setText(QStringLiteral("http://127.0.0.1/watch?v=x"));
    window->btnDownload->click();
    EXPECT_EQ(video->executedUrls, QStringList {QStringLiteral("GET ")})
        << "the download runs with no address";
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Error: No address given"));
    EXPECT_EQ(states(), (States {true, false, true, false, false}));
}

} // namespace
