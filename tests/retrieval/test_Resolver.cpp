/*
 * Checks how a watch page, fetched through a ScriptedTransfer, becomes the video's fetch address,
 * the title kept in Module1::VideoTitle and the text on the window's Label4 status line. Each
 * table case feeds one page and traces all three results, and separate tests cover a failed fetch
 * and the capture helpers on their own.
 */
#include "app/frmMain.h"
#include "retrieval/Resolver.h"
#include "support/ScriptedTransfer.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {

class ResolverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<frmMain>();
        // Seeded so each case shows whether resolution overwrote the title: failing pages expect
        // "" and a failed fetch expects this text kept.
        Module1::VideoTitle = QStringLiteral("left over");
    }
    std::unique_ptr<frmMain> window;
    ScriptedTransfer transfer;
};

struct ResolveCase
{
    const char *what;
    const char *page;
    const char *title; // VideoTitle afterwards
    // An empty string means the expected address is an empty QString; anything else is a path
    // appended to Host.
    const char *address; // empty: resolution failed
    const char *status;
};

const QString Host = QStringLiteral("http://") + Module1::VideoServiceHost();

// Together these cases show that the title needs the exact lowercase "<title>YouTube - " prefix
// and a non-empty text, while the video_id and t values may be missing and are taken from their
// first match.
const ResolveCase Cases[] = {
    {"a whole page",
     "<html><head><title>YouTube - Some video</title></head><script>var c = {\"video_id\": \"abc123\", "
     "\"t\": \"tok-9\"};</script>",
     "Some video", "/get_video?video_id=abc123&t=tok-9", "Getting file name..."},
    {"no prefix", "<title>Some video</title> \"video_id\": \"a\" \"t\": \"b\"", "", "",
     "Failed extracting video."},
    {"empty title", "<title>YouTube - </title>", "", "", "Failed extracting video."},
    {"capitals do not match", "<TITLE>YouTube - Loud</TITLE>", "", "", "Failed extracting video."},
    {"title kept raw up to the first <", "<title>YouTube - Tom &amp; Jerry\r\nPart 2</title>",
     "Tom &amp; Jerry\r\nPart 2", "/get_video?video_id=&t=", "Getting file name..."},
    {"no parameters", "<title>YouTube - Quiet</title>", "Quiet",
     "/get_video?video_id=&t=", "Getting file name..."},
    {"format before t is taken as t",
     "<title>YouTube - F</title> \"video_id\": \"v1\", \"format\": \"flv\", \"t\": \"real\"", "F",
     "/get_video?video_id=v1&t=flv", "Getting file name..."},
    {"first match only",
     "<title>YouTube - One</title><title>YouTube - Two</title> \"video_id\": \"first\" \"video_id\": "
     "\"second\" "
     "\"t\": \"x\" \"t\": \"y\"",
     "One", "/get_video?video_id=first&t=x", "Getting file name..."},
};

TEST_F(ResolverTest, pagesResolveToTheFetchAddressOrFailAsDesigned)
{
    for (const ResolveCase &c : Cases) {
        SCOPED_TRACE(c.what);
        // The same transfer serves every case; only the page it returns changes.
        transfer.page = QString::fromUtf8(c.page);
        const QString address =
            Module1::ResolveVideoUrl(QStringLiteral(" http://127.0.0.1/watch?v=a "), transfer);
        EXPECT_EQ(Module1::VideoTitle, QString::fromUtf8(c.title));
        EXPECT_EQ(address, *c.address ? Host + QLatin1String(c.address) : QString());
        EXPECT_EQ(window->Label4->text(), QLatin1String(c.status));
    }
    // openedUrls.first() holds the first case's request, showing that the spaces around the URL
    // reach the transfer unchanged.
    EXPECT_EQ(transfer.openedUrls.first(), QStringLiteral(" http://127.0.0.1/watch?v=a ")) << "used as typed";
}

TEST_F(ResolverTest, aFailingFetchShowsTheErrorOnItsOwnLineAndKeepsTheTitle)
{
    transfer.openError = QStringLiteral("Couldn't connect to server");
    EXPECT_EQ(Module1::ResolveVideoUrl(QStringLiteral("http://127.0.0.1:1/"), transfer), QString());
    EXPECT_EQ(window->Label4->text(), QStringLiteral("Error: \r\nCouldn't connect to server"));
    EXPECT_EQ(Module1::VideoTitle, QStringLiteral("left over"));
}

TEST(RegexFirstCapture, takesTheFirstGroupOfTheFirstMatch)
{
    EXPECT_EQ(Module1::RegexFirstCapture(QStringLiteral("a=1 a=2"), QStringLiteral("a=(\\d)")),
              QStringLiteral("1"));
    EXPECT_EQ(Module1::RegexFirstCapture(QStringLiteral("none"), QStringLiteral("a=(\\d)")), QString());
    // With no page, both keys are still written with empty values.
    EXPECT_EQ(Module1::ExtractVideoParams(QString()), QStringLiteral("video_id=&t="));
}

TEST(RegexFirstCapture, aHugeTitleIsCapturedWithoutExhaustingTheStack)
{
    // Two million characters in one title, captured whole.
    const QString title(2'000'000, QLatin1Char('a'));
    const QString page = QStringLiteral("<title>YouTube - ") + title + QStringLiteral("</title>");
    EXPECT_EQ(Module1::ExtractTitle(page).size(), title.size());
}

TEST(RegexFirstCapture, nonAsciiTitlesSurviveWhole)
{
    const QString page = QStringLiteral("<title>YouTube - Grüße – 東京</title>");
    EXPECT_EQ(Module1::ExtractTitle(page), QStringLiteral("Grüße – 東京"));
}

} // namespace
