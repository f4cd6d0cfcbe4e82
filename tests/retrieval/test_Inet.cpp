/*
 * Exercises Inet against a local HTTP server that each test sets up: blocking OpenURL,
 * asynchronous Execute followed by a wait, header lookup, and body reads with GetChunk, then the
 * failure, cancel, destroy and stall paths. Each test registers routes on the fixture's server
 * before start() and drives Inet on the main thread, recording emitted states through StateLog.
 * The fixture installs a Qt message recorder for every test and, on teardown, fails the test if Qt
 * logged anything mentioning QSocketNotifier. Failures are read through thrownText, and the
 * expectations require one description to come back from ResponseInfo, GetHeader and GetChunk
 * alike.
 */
#include "retrieval/Inet.h"
#include "support/LocalHttpServer.h"

#include "support/QtPrinters.h"
#include "support/ThrownText.h"
#include "support/TransferWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Upper bound in milliseconds for every wait here. It is long enough that only a hung transfer
// reaches it, so a timeout means Inet never finished rather than ran slowly.
constexpr int generousMs = 60000;

// Warnings Qt prints, such as a second notifier for one socket.
QStringList qtWarnings;
// The handler that was installed before SetUp. It is kept so recordWarning can pass each message
// on and TearDown can put it back.
QtMessageHandler previousHandler = nullptr;

// Collects every message above debug and info into qtWarnings, then still forwards it, so the test
// output keeps Qt's own log.
void recordWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        qtWarnings.append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

// The states one instance emits, and where they were emitted.
struct StateLog
{
    // The context object is the receiver, so the connection ends when the log is destroyed. The
    // lambda holds a reference to inet, so the Inet must outlive any state delivered while the log
    // exists.
    explicit StateLog(Inet &inet)
    {
        QObject::connect(&inet, &HttpTransfer::StateChanged, &context, [this, &inet](short state) {
            states.append(state);
            // Marks any state delivered outside the application's main thread; the tests expect
            // none.
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offThread = true;
            // Captures ResponseInfo at the moment of the error signal. This lets tests check that
            // the description was already set when ErrorOccurred arrived, not only later.
            if (state == ErrorOccurred)
                infoAtError = inet.ResponseInfo();
        });
    }
    // Receiver that scopes the StateChanged connection to this log's lifetime.
    QObject context;
    QList<short> states;
    bool offThread = false;
    QString infoAtError;
};

// The download's own wait, with a watchdog that cancels after a minute.
bool waitForRequest(Inet &inet)
{
    return ::waitForRequest(inet, generousMs);
}

// Reads total bytes in pieces of chunkSize, with the remainder last; total 3000 with chunk 1024
// asks for 1024, 1024 and 952. It counts requested sizes, not returned ones, so a short chunk
// yields a shorter body instead of a further request.
QByteArray readBody(Inet &inet, qint64 total, qint64 chunkSize = 1024)
{
    QByteArray body;
    for (qint64 remaining = total; remaining > 0;) {
        const qint64 size = qMin(remaining, chunkSize);
        body += inet.GetChunk(size, 1);
        remaining -= size;
    }
    return body;
}

// Formats states for failure messages, each number followed by a space.
std::string listed(const QList<short> &states)
{
    std::string text;
    for (short state : states)
        text += std::to_string(state) + ' ';
    return text;
}

// True when each state is strictly greater than the one before, which rules out both a repeated
// state and one going backwards. An empty or one-element list counts as increasing.
bool isIncreasing(const QList<short> &states)
{
    for (qsizetype i = 1; i < states.size(); ++i) {
        if (states[i] <= states[i - 1])
            return false;
    }
    return true;
}

class InetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qtWarnings.clear();
        // Installed per test after clearing, so warnings from an earlier test cannot fail this
        // one.
        previousHandler = qInstallMessageHandler(recordWarning);
    }
    void TearDown() override
    {
        // Restores the previous handler before the check, so the check's own output goes through
        // it.
        qInstallMessageHandler(previousHandler);
        // A notifier left behind for a closed or reused socket makes Qt complain.
        for (const QString &warning : std::as_const(qtWarnings))
            EXPECT_FALSE(warning.contains(QLatin1String("QSocketNotifier"))) << warning.toStdString();
    }

    void serve(const std::string &path, const QByteArray &body, const std::string &type = "text/plain")
    {
        // body and type are captured by value, so the handler stays valid after the caller's
        // arguments are gone.
        server.get(path, [body, type](const LocalHttpServer::Request &) {
            return LocalHttpServer::Reply::text(body, type);
        });
    }

    // An endless body, a hundred bytes every 20 ms; clientGone turns true when the peer has left.
    void serveSlowly(const std::string &path)
    {
        server.get(path, [this](const LocalHttpServer::Request &) {
            // Announces 1 << 30 bytes, so the body never ends within a test. Each callback fills
            // at most 100 bytes of 'x'.
            LocalHttpServer::Reply reply = LocalHttpServer::Reply::streamed(
                std::uint64_t(1) << 30, "application/octet-stream",
                [this](std::uint64_t, char *buffer, std::size_t size) -> std::ptrdiff_t {
                    const std::size_t piece = std::min<std::size_t>(size, 100);
                    std::fill_n(buffer, piece, 'x');
                    // The piece is handed over only if the pause reports true; otherwise the
                    // callback returns Cut and the stream stops.
                    return server.pause(20ms) ? std::ptrdiff_t(piece) : LocalHttpServer::Cut;
                });
            // A stream that ends incomplete is taken as the client having left. The cancel and
            // destroy tests poll clientGone to show the socket was really closed.
            reply.ended = [this](bool complete) {
                if (!complete)
                    clientGone = true;
            };
            return reply;
        });
    }

    LocalHttpServer server;
    std::atomic<bool> clientGone {false};
};

TEST_F(InetTest, OpenUrlReturnsTheBodyAsText)
{
    // The body carries multibyte UTF-8 sequences under charset utf-8. The expected text shows that
    // OpenURL decodes them as UTF-8 rather than byte by byte.
    serve("/page",
          QByteArray("<title>YouTube - Gr\xc3\xbc\xc3\x9f"
                     "e</title>"),
          "text/html; charset=utf-8");
    ASSERT_TRUE(server.start());

    Inet inet;
    EXPECT_EQ(inet.OpenURL(server.url("/page")), QStringLiteral("<title>YouTube - Grüße</title>"));
}

TEST_F(InetTest, OpenUrlTurnsInvalidUtf8IntoReplacementCharacters)
{
    // 0xff never occurs in UTF-8, so exactly one replacement character must stand in for it, with
    // the text on both sides intact.
    serve("/bad", QByteArray("ok \xff end"));
    ASSERT_TRUE(server.start());

    Inet inet;
    const QString text = inet.OpenURL(server.url("/bad"));
    EXPECT_EQ(text, QStringLiteral("ok ") + QChar(QChar::ReplacementCharacter) + QStringLiteral(" end"));
}

TEST_F(InetTest, OpenUrlBlocksWithoutDispatchingEvents)
{
    // Delays the reply by 300 ms, so a zero-delay timer would surely fire if OpenURL ran the event
    // loop while it waited.
    server.get("/late", [this](const LocalHttpServer::Request &) {
        server.pause(300ms);
        return LocalHttpServer::Reply::text("late", "text/plain");
    });
    ASSERT_TRUE(server.start());

    Inet inet;
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_EQ(inet.OpenURL(server.url("/late")), QStringLiteral("late"));
    // The timer was queued before OpenURL, so it not having run shows OpenURL dispatched no
    // events. The qWaitFor after it shows the timer was only held back, not lost.
    EXPECT_FALSE(timerRan);
    EXPECT_TRUE(QTest::qWaitFor([&] { return timerRan; }, generousMs));
}

TEST_F(InetTest, ExecuteReturnsAtOnceAndStatesArriveInOrderDuringDispatch)
{
    serve("/file", patternedBytes(3000));
    ASSERT_TRUE(server.start());

    Inet inet;
    StateLog log(inet);
    inet.Execute(server.url("/file"), QStringLiteral("GET"));
    EXPECT_TRUE(inet.StillExecuting());
    // States must be queued, not emitted synchronously, so no handler ever runs inside Execute.
    EXPECT_TRUE(log.states.isEmpty()) << "a state was emitted inside Execute";

    ASSERT_TRUE(waitForRequest(inet));
    // Every state has been delivered by the time the wait ends, so none overwrites later texts.
    ASSERT_FALSE(log.states.isEmpty());
    EXPECT_EQ(log.states.last(), RequestCompleted);
    EXPECT_TRUE(isIncreasing(log.states)) << listed(log.states);
    // Every intermediate stage from resolving to receiving must be reported, not only the end.
    for (short state : {Resolving, Resolved, Connecting, Connected, SendingRequest, ReceivingResponse})
        EXPECT_TRUE(log.states.contains(state)) << state;
    EXPECT_FALSE(log.states.contains(ErrorOccurred));
    EXPECT_FALSE(log.offThread);
    // A successful request leaves ResponseInfo empty; only a failure fills it.
    EXPECT_TRUE(inet.ResponseInfo().isEmpty());
}

TEST_F(InetTest, HeadersAreFoundWhateverTheirLetterCase)
{
    server.get("/file", [](const LocalHttpServer::Request &) {
        // The server sends headers in its own letter case. Lookups in any other case must still
        // match them.
        return LocalHttpServer::Reply::text("0123456789", "video/x-flv").header("X-Video-Kind", "flash");
    });
    ASSERT_TRUE(server.start());

    Inet inet;
    inet.Execute(server.url("/file"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_EQ(inet.GetHeader(QStringLiteral("Content-Length")), QStringLiteral("10"));
    EXPECT_EQ(inet.GetHeader(QStringLiteral("content-length")), QStringLiteral("10"));
    EXPECT_EQ(inet.GetHeader(QStringLiteral("CONTENT-TYPE")), QStringLiteral("video/x-flv"));
    EXPECT_EQ(inet.GetHeader(QStringLiteral("x-video-kind")), QStringLiteral("flash"));
    // An absent header yields an empty QString instead of a throw.
    EXPECT_EQ(inet.GetHeader(QStringLiteral("X-Not-There")), QString());
}

TEST_F(InetTest, ChunksOf1024AndTheRemainderGiveTheBodyByteForByte)
{
    const QByteArray body = patternedBytes(3000);
    serve("/file", body, "video/x-flv");
    ASSERT_TRUE(server.start());

    Inet inet;
    inet.Execute(server.url("/file"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    // A Content-Length of 3000 gives reads of 1024, 1024 and 952 bytes.
    ASSERT_EQ(inet.GetHeader(QStringLiteral("Content-Length")).toInt(), 3000);

    const QByteArray first = inet.GetChunk(1024, 1);
    const QByteArray second = inet.GetChunk(1024, 1);
    const QByteArray rest = inet.GetChunk(952, 1);
    EXPECT_EQ(first.size(), 1024);
    EXPECT_EQ(second.size(), 1024);
    EXPECT_EQ(rest.size(), 952);
    // The three chunks joined must equal the served bytes exactly, so no byte is skipped or
    // repeated at a chunk boundary.
    EXPECT_TRUE(first + second + rest == body);
    // Past the end of a complete body there is nothing more.
    EXPECT_TRUE(inet.GetChunk(1024, 1).isEmpty());
}

TEST_F(InetTest, AnEmptyBodyReadsAsNothing)
{
    // A zero-length body must still complete normally and report Content-Length 0.
    serve("/empty", QByteArray());
    ASSERT_TRUE(server.start());

    Inet inet;
    StateLog log(inet);
    inet.Execute(server.url("/empty"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_EQ(inet.GetHeader(QStringLiteral("Content-Length")), QStringLiteral("0"));
    EXPECT_TRUE(inet.GetChunk(1024, 1).isEmpty());
    EXPECT_EQ(log.states.last(), RequestCompleted);
}

TEST_F(InetTest, AFewMegabytesArriveByteForByte)
{
    // 5 MiB plus 17 bytes is 5120 full 1024-byte reads and then one of 17, so the last read is a
    // short remainder.
    const QByteArray body = patternedBytes(5 * 1024 * 1024 + 17);
    server.get("/big", [&body](const LocalHttpServer::Request &) {
        return LocalHttpServer::Reply::streamed(
            std::uint64_t(body.size()), "video/x-flv",
            [&body](std::uint64_t offset, char *buffer, std::size_t size) -> std::ptrdiff_t {
                // Sends at most 70000 bytes per callback and never past the end; body.size() -
                // offset reaches zero only after the last byte.
                const std::size_t piece = std::min<std::size_t>({size, 70000, std::size_t(body.size() - offset)});
                std::copy_n(body.constData() + offset, piece, buffer);
                return std::ptrdiff_t(piece);
            });
    });
    ASSERT_TRUE(server.start());

    Inet inet;
    inet.Execute(server.url("/big"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    const qint64 total = inet.GetHeader(QStringLiteral("Content-Length")).toLongLong();
    ASSERT_EQ(total, body.size());
    EXPECT_TRUE(readBody(inet, total) == body);

    // The same body again in one read of the whole remainder.
    inet.Execute(server.url("/big"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    // One GetChunk of the full length must return everything at once.
    EXPECT_TRUE(inet.GetChunk(total, 1) == body);
}

TEST_F(InetTest, RedirectsAreFollowedAndOnlyTheFinalResponseCounts)
{
    server.get("/old", [](const LocalHttpServer::Request &) {
        // The header sent on the first hop must not leak into the final response.
        return LocalHttpServer::Reply::redirect("/middle").header("X-First-Hop", "yes");
    });
    // A 301 in the middle checks that this status is followed too, not only the one redirect()
    // uses by default.
    server.get("/middle", [](const LocalHttpServer::Request &) { return LocalHttpServer::Reply::redirect("/new", 301); });
    server.get("/new", [](const LocalHttpServer::Request &) {
        return LocalHttpServer::Reply::text("final body", "text/plain").header("X-Final", "here");
    });
    ASSERT_TRUE(server.start());

    Inet inet;
    EXPECT_EQ(inet.OpenURL(server.url("/old")), QStringLiteral("final body"));

    StateLog log(inet);
    inet.Execute(server.url("/old"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_EQ(inet.GetHeader(QStringLiteral("X-Final")), QStringLiteral("here"));
    // Only the last response's headers count, so the first hop's header is absent.
    EXPECT_EQ(inet.GetHeader(QStringLiteral("X-First-Hop")), QString());
    EXPECT_EQ(inet.GetHeader(QStringLiteral("Content-Length")), QStringLiteral("10"));
    EXPECT_EQ(inet.GetChunk(1024, 1), QByteArray("final body"));
    EXPECT_EQ(log.states.last(), RequestCompleted);
    EXPECT_FALSE(log.states.contains(ErrorOccurred));
}

TEST_F(InetTest, ARedirectLoopEndsWithAnError)
{
    // The route redirects to itself forever. OpenURL and Execute must both give up with a
    // description that mentions redirects.
    server.get("/loop", [](const LocalHttpServer::Request &) { return LocalHttpServer::Reply::redirect("/loop"); });
    ASSERT_TRUE(server.start());

    Inet inet;
    EXPECT_TRUE(thrownText([&] { inet.OpenURL(server.url("/loop")); }).contains(QLatin1String("redirect")));
    inet.Execute(server.url("/loop"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_TRUE(inet.ResponseInfo().contains(QLatin1String("redirect"))) << inet.ResponseInfo().toStdString();
}

struct HttpFailureCase
{
    // The status the server sends and the exact description Inet is expected to give for it.
    int status;
    const char *description;
};

class InetHttpFailureTest : public InetTest, public ::testing::WithParamInterface<HttpFailureCase>
{
};

TEST_P(InetHttpFailureTest, AnErrorStatusIsAFailureAndItsPageIsNeverHandedOver)
{
    const HttpFailureCase failure = GetParam();
    server.get("/missing", [failure](const LocalHttpServer::Request &) {
        // The error page has a body; the checks below show that body never reaches the caller,
        // only the status description.
        LocalHttpServer::Reply reply = LocalHttpServer::Reply::text("<html>error page</html>", "text/html");
        reply.status = failure.status;
        return reply;
    });
    ASSERT_TRUE(server.start());
    const QString description = QString::fromLatin1(failure.description);

    Inet inet;
    EXPECT_EQ(thrownText([&] { inet.OpenURL(server.url("/missing")); }), description);

    StateLog log(inet);
    inet.Execute(server.url("/missing"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    ASSERT_FALSE(log.states.isEmpty());
    EXPECT_EQ(log.states.last(), ErrorOccurred);
    EXPECT_FALSE(log.states.contains(RequestCompleted));
    // ResponseInfo is the description followed by CRLF, and it already was when ErrorOccurred was
    // emitted.
    EXPECT_EQ(log.infoAtError, description + QStringLiteral("\r\n"));
    EXPECT_EQ(inet.ResponseInfo(), description + QStringLiteral("\r\n"));
    // After a failed request, GetHeader and GetChunk throw that same description. They never hand
    // over the error page's headers or body.
    EXPECT_EQ(thrownText([&] { inet.GetHeader(QStringLiteral("Content-Length")); }), description);
    EXPECT_EQ(thrownText([&] { inet.GetChunk(1024, 1); }), description);
}

INSTANTIATE_TEST_SUITE_P(Statuses, InetHttpFailureTest,
                         ::testing::Values(HttpFailureCase {404, "HTTP 404 Not Found"},
                                           HttpFailureCase {403, "HTTP 403 Forbidden"},
                                           HttpFailureCase {500, "HTTP 500 Internal Server Error"}));

TEST_F(InetTest, ACutBodyServesWhatArrivedThenFails)
{
    const QByteArray body = patternedBytes(5000);
    server.get("/cut", [&body](const LocalHttpServer::Request &) {
        return LocalHttpServer::Reply::streamed(
            5000, "video/x-flv", [&body](std::uint64_t offset, char *buffer, std::size_t size) -> std::ptrdiff_t {
                // Drops the stream after 2000 of the 5000 announced bytes, so the client receives
                // a truncated body.
                if (offset >= 2000)
                    return LocalHttpServer::Cut; // the connection is dropped here
                const std::size_t piece = std::min<std::size_t>(size, 2000 - offset);
                std::copy_n(body.constData() + offset, piece, buffer);
                return std::ptrdiff_t(piece);
            });
    });
    ASSERT_TRUE(server.start());

    Inet inet;
    inet.setTries(1); // one cut, not the tries after it
    StateLog log(inet);
    inet.Execute(server.url("/cut"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_EQ(log.states.last(), ErrorOccurred);
    // The description counts the received bytes against the announced length.
    EXPECT_TRUE(inet.ResponseInfo().contains(QLatin1String("2000 of 5000")))
        << inet.ResponseInfo().toStdString();

    // The headers still answer, the bytes that came are served, and the gap is an error.
    EXPECT_EQ(inet.GetHeader(QStringLiteral("Content-Length")), QStringLiteral("5000"));
    const QByteArray first = inet.GetChunk(1000, 1);
    const QByteArray second = inet.GetChunk(1000, 1);
    // The 2000 bytes that arrived are served in full; even one byte past them throws.
    EXPECT_TRUE(first + second == body.left(2000));
    const QString error = thrownText([&] { inet.GetChunk(1, 1); });
    EXPECT_TRUE(error.contains(QLatin1String("2000 of 5000"))) << error.toStdString();

    // Read the download's way, the second chunk of 1024 cannot be served in full.
    inet.Execute(server.url("/cut"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    // Here 1024 + 1024 = 2048 exceeds the 2000 bytes received, so the second read throws.
    EXPECT_TRUE(inet.GetChunk(1024, 1) == body.left(1024));
    EXPECT_FALSE(thrownText([&] { inet.GetChunk(1024, 1); }).isEmpty());
}

struct PeerFailureCase
{
    const char *name;
    // Compared case-insensitively against the description.
    const char *expected; // part of the description
};

class InetPeerFailureTest : public InetTest, public ::testing::WithParamInterface<PeerFailureCase>
{
protected:
    // The address of a peer that fails in the case's way.
    QString peerUrl()
    {
        const std::string name = GetParam().name;
        // refused uses a loopback port nothing listens on, and tlsToPlainServer speaks https to
        // the plain HTTP server. The other names start a LocalRawServer, which is given a garbage
        // line for garbage. An empty URL means a server failed to start.
        if (name == "refused")
            return QStringLiteral("http://127.0.0.1:%1/file").arg(freeLoopbackPort());
        if (name == "tlsToPlainServer") {
            serve("/file", "plain");
            return server.start() ? QStringLiteral("https://127.0.0.1:%1/file").arg(server.port())
                                  : QString();
        }
        raw = std::make_unique<LocalRawServer>(
            name == "garbage" ? QByteArray("garbage, not a response\r\n\r\n") : QByteArray());
        return raw->start() ? raw->url("/file") : QString();
    }
    // A member, so the raw server lives until the test ends.
    std::unique_ptr<LocalRawServer> raw;
};

TEST_P(InetPeerFailureTest, TheFailureIsDescribedEverywhere)
{
    const QString url = peerUrl();
    ASSERT_FALSE(url.isEmpty());
    const QString expected = QString::fromLatin1(GetParam().expected);

    Inet inet;
    const QString opened = thrownText([&] { inet.OpenURL(url); });
    // OpenURL and Execute reach the same failure; each description is matched to the fragment, not
    // to the other.
    EXPECT_TRUE(opened.contains(expected, Qt::CaseInsensitive)) << opened.toStdString();

    StateLog log(inet);
    inet.Execute(url, QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    ASSERT_FALSE(log.states.isEmpty());
    EXPECT_EQ(log.states.last(), ErrorOccurred);
    const QString description = thrownText([&] { inet.GetHeader(QStringLiteral("Content-Length")); });
    EXPECT_TRUE(description.contains(expected, Qt::CaseInsensitive)) << description.toStdString();
    // ResponseInfo is the description plus CRLF, and GetChunk throws the very same text as
    // GetHeader.
    EXPECT_EQ(inet.ResponseInfo(), description + QStringLiteral("\r\n"));
    EXPECT_EQ(thrownText([&] { inet.GetChunk(1024, 1); }), description);
}

INSTANTIATE_TEST_SUITE_P(Peers, InetPeerFailureTest,
                         ::testing::Values(PeerFailureCase {"refused", "could not connect"},
                                           PeerFailureCase {"garbage", "response"},
                                           PeerFailureCase {"silent", "without sending a response"},
                                           PeerFailureCase {"tlsToPlainServer", "secure connection failed"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct AddressCase
{
    const char *name;
    const char *address;
    const char *expected; // part of the description
};

class InetAddressTest : public InetTest, public ::testing::WithParamInterface<AddressCase>
{
};

TEST_P(InetAddressTest, AnUnusableAddressIsRefusedAtOnce)
{
    const AddressCase address = GetParam();
    // Each address is rejected before any connection is tried, so no server is started.
    const QString url = QString::fromUtf8(address.address);
    const QString expected = QString::fromLatin1(address.expected);

    Inet inet;
    const QString opened = thrownText([&] { inet.OpenURL(url); });
    EXPECT_TRUE(opened.contains(expected)) << opened.toStdString();

    // Execute throws synchronously instead of reporting the problem later through a state, and it
    // starts nothing.
    const QString executed = thrownText([&] { inet.Execute(url, QStringLiteral("GET")); });
    EXPECT_TRUE(executed.contains(expected)) << executed.toStdString();
    EXPECT_FALSE(inet.StillExecuting());
    // The Execute error is remembered, so a later GetHeader throws the same text.
    EXPECT_EQ(thrownText([&] { inet.GetHeader(QStringLiteral("Content-Length")); }), executed);
}

// Covers empty and blank input, a missing host, a space inside or around the address, a port above
// 65535, and schemes other than http and https.
INSTANTIATE_TEST_SUITE_P(
    Addresses, InetAddressTest,
    ::testing::Values(AddressCase {"empty", "", "No address given"},
                      AddressCase {"blanks", "   ", "No address given"},
                      AddressCase {"noHost", "http://", "Malformed address"},
                      AddressCase {"blankInHost", "http://exa mple.com/", "Malformed address"},
                      AddressCase {"blanksAround", " http://127.0.0.1/ ", "Malformed address"},
                      AddressCase {"badPort", "http://127.0.0.1:99999/", "Malformed address"},
                      AddressCase {"otherScheme", "ftp://127.0.0.1/file", "only http and https"},
                      AddressCase {"fileScheme", "file:///etc/passwd", "only http and https"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InetTest, AnUnknownOperationIsRefused)
{
    Inet inet;
    // DELETE is not an accepted operation: the description names it, and no request starts.
    EXPECT_TRUE(thrownText([&] {
                    inet.Execute(QStringLiteral("http://127.0.0.1/"), QStringLiteral("DELETE"));
                }).contains(QLatin1String("DELETE")));
    EXPECT_FALSE(inet.StillExecuting());
}

TEST_F(InetTest, ExecuteWhileExecutingIsRefusedAndTheFirstRequestGoesOn)
{
    const QByteArray body = patternedBytes(4000);
    serve("/file", body);
    serve("/other", "other");
    ASSERT_TRUE(server.start());

    Inet inet;
    inet.Execute(server.url("/file"), QStringLiteral("GET"));
    // While a request runs, Execute and OpenURL both refuse with a fixed text, and the first
    // request continues unharmed.
    EXPECT_EQ(thrownText([&] { inet.Execute(server.url("/other"), QStringLiteral("GET")); }),
              QStringLiteral("Still executing last request"));
    EXPECT_EQ(thrownText([&] { inet.OpenURL(server.url("/other")); }),
              QStringLiteral("Still executing last request"));
    EXPECT_TRUE(inet.StillExecuting());

    ASSERT_TRUE(waitForRequest(inet));
    // The first request's body still arrives whole after the refused calls.
    EXPECT_TRUE(readBody(inet, 4000) == body);
}

TEST_F(InetTest, CancelStopsTheTransferAndTheInstanceCanBeUsedAgain)
{
    serveSlowly("/slow");
    serve("/file", "fresh body");
    ASSERT_TRUE(server.start());

    Inet inet;
    // Held by pointer so it can be replaced later; destroying the old log drops its connection,
    // leaving only the new series to check.
    auto log = std::make_unique<StateLog>(inet);
    inet.Execute(server.url("/slow"), QStringLiteral("GET"));
    // Waits until body bytes are flowing, so Cancel interrupts an active transfer rather than a
    // pending connect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->states.contains(ReceivingResponse); }, generousMs));
    inet.Cancel();
    // Cancel takes effect at once, without any wait.
    EXPECT_FALSE(inet.StillExecuting());
    EXPECT_TRUE(thrownText([&] {
                    inet.GetHeader(QStringLiteral("Content-Length"));
                }).contains(QLatin1String("cancelled")));
    EXPECT_TRUE(thrownText([&] { inet.GetChunk(1024, 1); }).contains(QLatin1String("cancelled")));
    // The connection is really closed: the server notices its client has gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clientGone.load(); }, generousMs));
    // A second Cancel after the transfer is gone must have no further effect.
    inet.Cancel();

    // A new request starts a fresh series, with nothing left over from the cancelled one.
    log = std::make_unique<StateLog>(inet);
    inet.Execute(server.url("/file"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    // The new request's series starts again at Resolving.
    EXPECT_EQ(log->states.first(), Resolving);
    EXPECT_EQ(log->states.last(), RequestCompleted);
    EXPECT_TRUE(isIncreasing(log->states));
    EXPECT_EQ(inet.GetChunk(1024, 1), QByteArray("fresh body"));
}

TEST_F(InetTest, CancelFromAStateHandlerEndsTheWait)
{
    serveSlowly("/slow");
    ASSERT_TRUE(server.start());

    Inet inet;
    QObject context;
    // Cancelling from inside a StateChanged handler must still end the wait, with waitForRequest
    // returning true instead of hanging.
    QObject::connect(&inet, &HttpTransfer::StateChanged, &context, [&](short state) {
        if (state == ReceivingResponse)
            inet.Cancel();
    });
    inet.Execute(server.url("/slow"), QStringLiteral("GET"));
    EXPECT_TRUE(waitForRequest(inet));
    EXPECT_FALSE(inet.StillExecuting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return clientGone.load(); }, generousMs));
}

TEST_F(InetTest, CancelIsHarmlessWhenNothingRuns)
{
    Inet inet;
    // Cancel twice before any request leaves the instance idle. GetChunk then reports cancelled,
    // not the "No request" a fresh instance gives.
    inet.Cancel();
    inet.Cancel();
    EXPECT_FALSE(inet.StillExecuting());
    EXPECT_TRUE(thrownText([&] { inet.GetChunk(1024, 1); }).contains(QLatin1String("cancelled")));
}

TEST_F(InetTest, DestroyingARunningInstanceClosesItsConnection)
{
    serveSlowly("/slow");
    serve("/file", "after");
    ASSERT_TRUE(server.start());

    auto inet = std::make_unique<Inet>();
    StateLog log(*inet);
    inet->Execute(server.url("/slow"), QStringLiteral("GET"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.states.contains(ReceivingResponse); }, generousMs));
    // Destroying the instance mid-transfer must close its socket, which the server sees as its
    // client leaving.
    inet.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clientGone.load(); }, generousMs));

    // Destroyed before its first event: nothing of it may fire later, and the loop stays sound.
    auto early = std::make_unique<Inet>();
    early->Execute(server.url("/file"), QStringLiteral("GET"));
    // Destroyed straight after Execute, before any queued event. The next instance must run
    // normally, and teardown must find no notifier warning.
    early.reset();
    Inet next;
    next.Execute(server.url("/file"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(next));
    EXPECT_EQ(next.GetChunk(1024, 1), QByteArray("after"));
}

struct StallCase
{
    const char *name;
    // True stalls after the headers and 1000 body bytes; false stalls before any reply is sent.
    bool headersFirst;
};

class InetStallTest : public InetTest, public ::testing::WithParamInterface<StallCase>
{
};

TEST_P(InetStallTest, ATransferThatReceivesNothingEndsWithAnError)
{
    const bool headersFirst = GetParam().headersFirst;
    server.get("/stall", [this, headersFirst](const LocalHttpServer::Request &) {
        // Pausing before the reply keeps the client waiting for headers.
        if (!headersFirst)
            server.pause(10min);
        return LocalHttpServer::Reply::streamed(
            100000, "video/x-flv", [this](std::uint64_t offset, char *buffer, std::size_t size) -> std::ptrdiff_t {
                // The first 1000 bytes are 'a'; after them the server falls silent.
                if (offset < 1000) {
                    const std::size_t piece = std::min<std::size_t>(size, 1000 - offset);
                    std::fill_n(buffer, piece, 'a');
                    return std::ptrdiff_t(piece);
                }
                server.pause(10min);
                return LocalHttpServer::Cut;
            });
    });
    ASSERT_TRUE(server.start());

    Inet inet;
    // Two seconds without data must end the transfer with the stall error.
    inet.setStallTimeout(2);
    inet.setTries(1); // one stall, not the tries after it
    StateLog log(inet);
    inet.Execute(server.url("/stall"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    ASSERT_FALSE(log.states.isEmpty());
    EXPECT_EQ(log.states.last(), ErrorOccurred);
    EXPECT_TRUE(
        inet.ResponseInfo().contains(QLatin1String("no data received for 2 seconds"), Qt::CaseInsensitive))
        << inet.ResponseInfo().toStdString();

    // When headers arrived, they and the 1000 bytes received remain readable, and reading past
    // them names 1000 of 100000. Without headers there is nothing to read, so GetHeader throws.
    if (headersFirst) {
        EXPECT_EQ(inet.GetHeader(QStringLiteral("Content-Length")), QStringLiteral("100000"));
        EXPECT_EQ(inet.GetChunk(1000, 1), QByteArray(1000, 'a'));
        EXPECT_TRUE(thrownText([&] { inet.GetChunk(1024, 1); }).contains(QLatin1String("1000 of 100000")));
    } else {
        EXPECT_FALSE(thrownText([&] { inet.GetHeader(QStringLiteral("Content-Length")); }).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Stalls, InetStallTest,
                         ::testing::Values(StallCase {"beforeTheHeaders", false},
                                           StallCase {"inTheBody", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(InetTest, GetChunkRefusesBadArguments)
{
    serve("/file", "0123456789");
    ASSERT_TRUE(server.start());

    Inet inet;
    // A fresh instance has no request to read from.
    EXPECT_TRUE(thrownText([&] { inet.GetChunk(1024, 1); }).contains(QLatin1String("No request")));
    inet.Execute(server.url("/file"), QStringLiteral("GET"));
    // Reading before the wait ends is refused with the same text as a second Execute.
    EXPECT_EQ(thrownText([&] { inet.GetChunk(1024, 1); }), QStringLiteral("Still executing last request"));
    ASSERT_TRUE(waitForRequest(inet));

    // A negative size and a data type other than 1 are refused, with the bad value named in the
    // text.
    EXPECT_TRUE(thrownText([&] { inet.GetChunk(-1, 1); }).contains(QLatin1String("-1")));
    EXPECT_TRUE(thrownText([&] { inet.GetChunk(1024, 2); }).contains(QLatin1String("data type 2")));
    // The refused calls consumed nothing.
    EXPECT_EQ(inet.GetChunk(4, 1), QByteArray("0123"));
    // A zero-byte read returns nothing and consumes nothing, so the six remaining bytes follow it.
    EXPECT_TRUE(inet.GetChunk(0, 1).isEmpty());
    EXPECT_EQ(inet.GetChunk(1024, 1), QByteArray("456789"));
}

TEST_F(InetTest, ACancelClickedWhileChunksAreReadLandsBeforeTheNextChunk)
{
    const QByteArray body = patternedBytes(64 * 1024);
    serve("/file", body);
    ASSERT_TRUE(server.start());

    Inet inet;
    inet.Execute(server.url("/file"), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));

    // The click waits in the event queue; the chunk reads let it in, and it cancels the instance.
    QTimer::singleShot(0, &inet, [&] { inet.Cancel(); });
    qint64 served = 0;
    QString error;
    // GetChunk must dispatch pending events, unlike OpenURL. Otherwise the queued Cancel would
    // never run and all 64 KiB would be served.
    while (error.isEmpty() && served < body.size())
        error = thrownText([&] { served += inet.GetChunk(1024, 1).size(); });
    EXPECT_TRUE(error.contains(QLatin1String("cancelled"))) << error.toStdString();
    EXPECT_LT(served, body.size());
}

} // namespace
