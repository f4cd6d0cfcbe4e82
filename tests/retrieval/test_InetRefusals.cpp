// What the transfer refuses to hand over, and how it bounds what it takes: answers that are not
// the whole thing asked for, bodies whose framing cannot be trusted, lengths the download cannot
// take, pages that never end, and where the spooled body lies.
#include "retrieval/Inet.h"
#include "retrieval/SpoolFile.h"
#include "support/LocalHttpServer.h"
#include "support/OpenDescriptors.h"
#include "support/RangeServer.h"
#include "tools/SmallFileSystem.h"

#include "support/QtPrinters.h"
#include "support/ThrownText.h"
#include "support/TransferWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The download's wait, with a watchdog that cancels after 30 s; false when it had to.
bool waitForRequest(Inet &inet)
{
    return ::waitForRequest(inet, 30000);
}

struct RefusalCase
{
    const char *name;
    const char *reply;
    const char *description;
};

class InetRefusalTest : public ::testing::TestWithParam<RefusalCase>
{
};

// Neither the page fetch nor the download hands over such an answer, and each says why.
TEST_P(InetRefusalTest, AnAnswerThatIsNotTheWholeThingAskedForIsRefused)
{
    const RefusalCase c = GetParam();
    LocalRawServer raw(QByteArray(c.reply), LocalRawServer::Tail::None);
    ASSERT_TRUE(raw.start());
    const QString description = QString::fromLatin1(c.description);

    Inet inet;
    EXPECT_EQ(thrownText([&] { inet.OpenURL(raw.url("/page")); }), description);

    inet.Execute(raw.url("/video"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_EQ(inet.ResponseInfo(), description + QStringLiteral("\r\n"));
    EXPECT_EQ(thrownText([&] { inet.GetHeader(QStringLiteral("Content-Length")); }), description);
    EXPECT_EQ(thrownText([&] { inet.GetChunk(1024, 1); }), description);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, InetRefusalTest,
    ::testing::Values(
        RefusalCase {"foundWithoutLocation", "HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nhello",
                     "HTTP 302 Found without a Location"},
        RefusalCase {"multipleChoices", "HTTP/1.1 300 Multiple Choices\r\nContent-Length: 5\r\n\r\nhello",
                     "HTTP 300 Multiple Choices"},
        RefusalCase {"notModified", "HTTP/1.1 304 Not Modified\r\n\r\n", "HTTP 304 Not Modified"},
        RefusalCase {
            "partial",
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/10\r\nContent-Length: 5\r\n\r\nhello",
            "HTTP 206 Partial Content"},
        RefusalCase {"chunkedWithLength",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
                     "5\r\nhello\r\n0\r\n\r\n",
                     "A chunked body with a Content-Length"},
        RefusalCase {"twoLengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nhello",
                     "Two different Content-Lengths (3 and 5)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InetAnswers, TwoEqualLengthsAndAFollowedRedirectAreTaken)
{
    LocalRawServer same("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_TRUE(same.start());
    Inet inet;
    EXPECT_EQ(inet.OpenURL(same.url()), QStringLiteral("hello"));

    LocalRawServer target("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(target.start());
    LocalRawServer redirect(QByteArray("HTTP/1.1 302 Found\r\nLocation: ") + target.url().toLatin1()
                            + "\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(redirect.start());
    EXPECT_EQ(inet.OpenURL(redirect.url()), QStringLiteral("ok"));
}

struct LengthCase
{
    const char *name;
    const char *header; // the Content-Length line, or "" for none
    const char *value; // what GetHeader still answers; null when libcurl refused the headers itself
    const char *description;
};

class InetLengthTest : public ::testing::TestWithParam<LengthCase>
{
};

// With the download's rule on, a length it cannot take stops the transfer as soon as the headers
// are in, although the server would go on sending for ever: the headers can still be read, and the
// body is refused with the same words the download uses.
TEST_P(InetLengthTest, ALengthTheDownloadCannotTakeStopsTheTransferAtTheHeaders)
{
    const LengthCase c = GetParam();
    LocalRawServer endless(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n") + c.header + "\r\n",
                           LocalRawServer::Tail::Endless);
    ASSERT_TRUE(endless.start());

    Inet inet;
    inet.setLengthRequired(true);
    inet.Execute(endless.url("/video"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet)) << "the transfer ran on";
    const QString description = QString::fromLatin1(c.description);
    EXPECT_EQ(inet.ResponseInfo(), description + QStringLiteral("\r\n"));
    if (c.value)
        EXPECT_EQ(inet.GetHeader(QStringLiteral("Content-Length")), QString::fromLatin1(c.value));
    else
        EXPECT_EQ(thrownText([&] { inet.GetHeader(QStringLiteral("Content-Length")); }), description);
    EXPECT_EQ(thrownText([&] { inet.GetChunk(1024, 1); }), description);
    EXPECT_LT(endless.tailBytesSent(), 64 * 1024 * 1024) << "the body was taken in";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, InetLengthTest,
    ::testing::Values(LengthCase {"missing", "", "", "The server sent no Content-Length"},
                      // libcurl itself refuses these two before its headers are handed over.
                      LengthCase {"notANumber", "Content-Length: lots\r\n", nullptr,
                                  "The server sent an invalid Content-Length"},
                      LengthCase {"negative", "Content-Length: -5\r\n", nullptr,
                                  "The server sent an invalid Content-Length"},
                      LengthCase {"beyond32Bits", "Content-Length: 3000000000\r\n", "3000000000",
                                  "The video is too large: 3000000000 bytes"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InetLengths, WithoutTheDownloadsRuleABodyWithoutLengthIsTaken)
{
    LocalRawServer chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    ASSERT_TRUE(chunked.start());
    Inet inet;
    inet.Execute(chunked.url(), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_EQ(inet.GetChunk(5, 1), QByteArray("hello"));
}

// The page fetch blocks the window, so it is bounded: in size, whether the page announces its
// length or not, and in time, for a page that trickles in. Every failure gives its sockets back.
TEST(InetPageFetch, APageIsBoundedInSizeAndInTime)
{
    const QStringList before = openDescriptors();
    Inet inet;
    inet.setPageLimits(2, 1024 * 1024);

    LocalRawServer endless("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<title>YouTube - x</title>",
                           LocalRawServer::Tail::Endless);
    ASSERT_TRUE(endless.start());
    EXPECT_EQ(thrownText([&] { inet.OpenURL(endless.url("/watch")); }),
              QStringLiteral("The answer is larger than 1 MiB"));

    LocalRawServer announced("HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n<title>",
                             LocalRawServer::Tail::Endless);
    ASSERT_TRUE(announced.start());
    EXPECT_EQ(thrownText([&] { inet.OpenURL(announced.url("/watch")); }),
              QStringLiteral("The answer is larger than 1 MiB"));

    LocalHttpServer trickling;
    trickling.get("/watch", [&trickling](const LocalHttpServer::Request &) {
        return LocalHttpServer::Reply::streamed(
            std::nullopt, "text/html", [&trickling](std::uint64_t, char *buffer, std::size_t) -> std::ptrdiff_t {
                std::copy_n("<t", 2, buffer);
                return trickling.pause(300ms) ? 2 : LocalHttpServer::Cut;
            });
    });
    ASSERT_TRUE(trickling.start());
    const QString overTime = thrownText([&] { inet.OpenURL(trickling.url("/watch")); });
    EXPECT_TRUE(overTime.startsWith(QLatin1String("No complete answer within 2 seconds")))
        << overTime.toStdString();
    trickling.stop();
    endless.stop();
    announced.stop();

    EXPECT_EQ(countStartingWith(openDescriptors(), QStringLiteral("socket:")),
              countStartingWith(before, QStringLiteral("socket:")))
        << "a failed page fetch left a connection open";
}

// The body waits in an unnamed file in the folder the download goes to, and Release gives its
// room back at once.
TEST(InetSpool, TheBodyIsSpooledInTheChosenFolderAndReleaseGivesItBack)
{
    static QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    LocalRawServer video("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
    ASSERT_TRUE(video.start());

    Inet inet;
    inet.setSpoolFolder([] { return folder.path(); });
    inet.Execute(video.url("/video"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_EQ(countStartingWith(openDescriptors(), folder.path() + QLatin1Char('/')), 1);
    EXPECT_TRUE(
        QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty())
        << "the spool has no name in the folder";
    EXPECT_EQ(inet.GetChunk(10, 1), QByteArray("0123456789"));
    inet.Release();
    EXPECT_EQ(countStartingWith(openDescriptors(), folder.path() + QLatin1Char('/')), 0);
}

// A spool that cannot grow ends the transfer with the system's reason; what was stored is served.
TEST(InetSpool, ASpoolThatCannotGrowFailsWithTheSystemsReason)
{
    const QByteArray body(1024 * 1024, 'v');
    LocalRawServer video(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n") + body);
    ASSERT_TRUE(video.start());

    // Files of this process may not grow beyond 64 KiB while the transfer runs.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    Inet inet;
    inet.Execute(video.url("/video"), QStringLiteral("GET"));
    const bool ended = waitForRequest(inet);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(ended);

    const QString description = QStringLiteral("Cannot store the download: File too large");
    EXPECT_EQ(inet.ResponseInfo(), description + QStringLiteral("\r\n"));
    EXPECT_EQ(inet.GetHeader(QStringLiteral("Content-Length")), QStringLiteral("1048576"));
    QString error;
    qint64 served = 0;
    while (error.isEmpty())
        error = thrownText([&] { served += inet.GetChunk(1024, 1).size(); });
    EXPECT_EQ(error, description);
    EXPECT_LE(served, 64 * 1024);
}

// Only identity bytes are asked for, and an answer in any other coding is refused before a byte of
// it is taken: a compressed video saved as it came would not play.
TEST(InetEncoding, OnlyIdentityBytesAreAskedForAndTaken)
{
    struct Case
    {
        QByteArray coding;
        const char *refused; // the coding named in the refusal; nothing when the answer is taken
    };
    const Case cases[] = {{"", nullptr}, {"identity", nullptr}, {"gzip", "gzip"}, {"br", "br"},
                          {"identity, gzip", "gzip"}, {"GZIP", "GZIP"}};
    const QByteArray body = patternedBytes(200000, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.coding.toStdString());
        RangeServer server({{body, {}, {}}}, {RangeServer::whole()});
        server.setContentEncoding(c.coding);
        ASSERT_TRUE(server.start());
        Inet inet;
        inet.Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
        ASSERT_TRUE(waitForRequest(inet));
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().at(0).acceptEncoding, QByteArray("identity"));
        if (!c.refused) {
            EXPECT_TRUE(inet.ResponseInfo().isEmpty()) << inet.ResponseInfo().toStdString();
            EXPECT_TRUE(inet.GetChunk(body.size(), 1) == body);
            continue;
        }
        const QString video = QStringLiteral("The server sent the video compressed (%1), though only the plain "
                                             "video was asked for")
                                  .arg(QLatin1String(c.refused));
        EXPECT_EQ(inet.ResponseInfo(), video + QStringLiteral("\r\n"));
        EXPECT_EQ(thrownText([&] { inet.GetChunk(1024, 1); }), video);
        EXPECT_EQ(thrownText([&] { inet.OpenURL(server.url(QStringLiteral("/watch"))); }),
                  QStringLiteral("The server sent the page compressed (%1), though only the plain page was asked for")
                      .arg(QLatin1String(c.refused)));
    }
}

// A disk that cannot hold the announced length ends the download at the answer's headers, naming
// the folder, the need and the room free, before a byte is spooled.
TEST(InetSpool, ABodyTheDiskCannotHoldIsRefusedBeforeAByteIsSpooled)
{
    static SmallFileSystem disk(1024 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot().toStdString();
    const QByteArray body = patternedBytes(3000000, 3);
    RangeServer server({{body, {}, {}}}, {RangeServer::whole()});
    ASSERT_TRUE(server.start());

    Inet inet;
    inet.setSpoolFolder([] { return disk.path(); });
    inet.Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_EQ(inet.ResponseInfo(),
              QStringLiteral("Not enough space in %1: the video needs 3.0 MB, 1.0 MB are free\r\n").arg(disk.path()));
    EXPECT_FALSE(thrownText([&] { inet.GetChunk(1024, 1); }).isEmpty());
    EXPECT_EQ(server.requests().size(), 1) << "a disk too small is not a reason to try again";

    // A body that fits is taken.
    const QByteArray small = patternedBytes(500000, 3);
    RangeServer fits({{small, {}, {}}}, {RangeServer::whole()});
    ASSERT_TRUE(fits.start());
    inet.Execute(fits.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_TRUE(inet.ResponseInfo().isEmpty()) << inet.ResponseInfo().toStdString();
    EXPECT_TRUE(inet.GetChunk(small.size(), 1) == small);
}

qint64 freeBytes(const QString &folder)
{
    return SpoolFile::freeSpace(folder).value_or(-1);
}

// The spool gives back the room of what the chunk reads have taken out of it, as they go: a
// download copying it into a file on the same disk needs about the video's size once, not twice.
TEST(InetSpool, TheSpoolGivesBackTheRoomOfWhatWasReadOut)
{
    constexpr qint64 Size = 24 * 1024 * 1024;
    static SmallFileSystem disk(Size + Size / 2); // room for one copy and a half, not two
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot().toStdString();
    const QByteArray body = patternedBytes(Size, 9);
    RangeServer server({{body, {}, {}}}, {RangeServer::whole()});
    ASSERT_TRUE(server.start());

    Inet inet;
    inet.setSpoolFolder([] { return disk.path(); });
    inet.Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    ASSERT_TRUE(inet.ResponseInfo().isEmpty()) << inet.ResponseInfo().toStdString();
    const qint64 freeWhenSpooled = freeBytes(disk.path());

    // The download's way: 1 KiB at a time into a file beside the spool.
    QFile copy(disk.path() + QStringLiteral("/video.flv.part"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    qint64 leastFree = freeWhenSpooled;
    bool same = true;
    for (qint64 done = 0; done < Size; done += 1024) {
        const QByteArray chunk = inet.GetChunk(1024, 1);
        same = same && chunk.size() == 1024 && std::memcmp(chunk.constData(), body.constData() + done, 1024) == 0;
        ASSERT_EQ(copy.write(chunk), chunk.size()) << "the disk ran full at byte " << done;
        if (done % (1024 * 1024) == 0) {
            ASSERT_TRUE(copy.flush());
            leastFree = qMin(leastFree, freeBytes(disk.path()));
        }
    }
    ASSERT_TRUE(copy.flush());
    EXPECT_TRUE(same) << "a chunk read is not the video's";
    // What the spool still holds is less than the step it gives back at, and a read-ahead block.
    EXPECT_GE(leastFree, freeWhenSpooled - 5 * 1024 * 1024);
    inet.Release();
    EXPECT_GE(freeBytes(disk.path()), freeWhenSpooled - 64 * 1024) << "the copy alone takes the room";
}

} // namespace
