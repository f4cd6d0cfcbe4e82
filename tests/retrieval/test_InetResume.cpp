// A body cut before its announced length is asked for again inside the transfer: the rest of it
// when the server takes ranges and names a validator, else the whole of it, and to the reader the
// joined body is one answer.
#include "retrieval/Inet.h"
#include "retrieval/InetResume.h"
#include "retrieval/InetResponse.h"
#include "support/RangeServer.h"

#include "support/QtPrinters.h"
#include "support/ThrownText.h"
#include "support/TransferWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <ctime>
#include <memory>

using namespace std::chrono_literals;
using Plan = RangeServer::Plan;
using Cut = RangeServer::Cut;

namespace {

constexpr qint64 Size = 3000000;
constexpr qint64 ChangedSize = 2500000;
const QByteArray Tag = "\"v1\"";
const QByteArray ChangedTag = "\"v2\"";
const QByteArray Date = "Tue, 04 Jun 2024 10:00:00 GMT";
const QByteArray ChangedDate = "Wed, 05 Jun 2024 11:30:00 GMT";

const QByteArray &original()
{
    static const QByteArray bytes = patternedBytes(Size, 7);
    return bytes;
}

const QByteArray &changed()
{
    static const QByteArray bytes = patternedBytes(ChangedSize, 11);
    return bytes;
}

// The video as the server holds it first (with the validators a case names), as it is after it
// changed, and another video of the first one's length.
QList<RangeServer::Version> versions(const QByteArray &etag, const QByteArray &lastModified)
{
    static const QByteArray sameLength = patternedBytes(Size, 13);
    return {{original(), etag, lastModified}, {changed(), ChangedTag, ChangedDate}, {sameLength, "\"v3\"", {}}};
}

// The download's wait, with a watchdog that cancels after 30 s; false when it had to.
bool waitForRequest(Inet &inet)
{
    return ::waitForRequest(inet, 30000);
}

// The whole body the download's way: 1 KiB chunks, then the remainder.
QByteArray readBody(Inet &inet, qint64 total)
{
    QByteArray body;
    for (qint64 remaining = total; remaining > 0;) {
        const qint64 size = qMin<qint64>(remaining, 1024);
        body += inet.GetChunk(size, 1);
        remaining -= size;
    }
    return body;
}

// What the chunk reads serve before they fail, and the failure.
struct Served
{
    QByteArray bytes;
    QString failure;
};

Served readUntilFailure(Inet &inet, qint64 total)
{
    Served served;
    for (qint64 remaining = total; remaining > 0 && served.failure.isEmpty();) {
        const qint64 size = qMin<qint64>(remaining, 1024);
        served.failure = thrownText([&] { served.bytes += inet.GetChunk(size, 1); });
        remaining -= size;
    }
    return served;
}

QList<QByteArray> rangesAsked(const RangeServer &server)
{
    QList<QByteArray> ranges;
    for (const RangeServer::Request &request : server.requests())
        ranges.append(request.range);
    return ranges;
}

QList<QByteArray> validatorsNamed(const RangeServer &server)
{
    QList<QByteArray> validators;
    for (const RangeServer::Request &request : server.requests())
        validators.append(request.ifRange);
    return validators;
}

std::string joined(const QList<QByteArray> &values)
{
    return QByteArrayList(values).join(" | ").toStdString();
}

// An Inet whose waits between tries are short, so a case does not wait 15 s.
std::unique_ptr<Inet> quickInet(int tries = Inet::DefaultTries)
{
    auto inet = std::make_unique<Inet>();
    inet->setTries(tries, 10ms);
    inet->setStallTimeout(1);
    return inet;
}

struct ResumeCase
{
    const char *name;
    QByteArray etag;
    QByteArray lastModified;
    bool acceptRanges;
    QList<Plan> plans;
    QList<QByteArray> ranges; // what each request asked; nothing to compare when empty
    QList<QByteArray> validators; // the If-Range each request named
    bool endsChanged; // the video changed meanwhile: the new whole body is the answer
    const char *refusal = nullptr; // the reason a refused part was announced with, before the whole was asked
};

void PrintTo(const ResumeCase &c, std::ostream *os)
{
    *os << c.name;
}

class InetResumeTest : public ::testing::TestWithParam<ResumeCase>
{
};

TEST_P(InetResumeTest, TheJoinedBodyIsTheVideoByteForByte)
{
    const ResumeCase c = GetParam();
    RangeServer server(versions(c.etag, c.lastModified), c.plans, c.acceptRanges);
    ASSERT_TRUE(server.start());

    const std::unique_ptr<Inet> inet = quickInet();
    QStringList refusals;
    QObject::connect(inet.get(), &HttpTransfer::RetryWaiting, [&](const TransferRetry &retry) {
        if (retry.why == TransferRetry::Why::Refused)
            refusals.append(retry.reason);
    });
    inet->Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(*inet));
    EXPECT_TRUE(inet->ResponseInfo().isEmpty()) << inet->ResponseInfo().toStdString();
    EXPECT_EQ(refusals, c.refusal ? QStringList {QString::fromLatin1(c.refusal)} : QStringList());

    const QByteArray &expected = c.endsChanged ? changed() : original();
    // One answer to the reader: the whole body's length as its whole answer announced it.
    ASSERT_EQ(inet->GetHeader(QStringLiteral("Content-Length")), QString::number(expected.size()));
    EXPECT_EQ(inet->GetHeader(QStringLiteral("Content-Range")), QString());
    EXPECT_EQ(inet->GetHeader(QStringLiteral("ETag")).toLatin1(), c.endsChanged ? ChangedTag : c.etag);
    const QByteArray body = readBody(*inet, expected.size());
    EXPECT_TRUE(body == expected) << "the joined body differs from the video";
    EXPECT_TRUE(inet->GetChunk(1024, 1).isEmpty());

    if (!c.ranges.isEmpty()) {
        EXPECT_EQ(rangesAsked(server), c.ranges) << joined(rangesAsked(server));
        EXPECT_EQ(validatorsNamed(server), c.validators) << joined(validatorsNamed(server));
    } else {
        EXPECT_GE(server.requests().size(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, InetResumeTest,
    ::testing::Values(
        ResumeCase {"theRestWithTheETag", Tag, Date, true, {RangeServer::cutAt(1000000), RangeServer::whole()},
                    {"", "bytes=1000000-"}, {"", Tag}, false},
        ResumeCase {"theRestWithTheDateWhenTheETagIsWeak", "W/\"weak\"", Date, true, {RangeServer::cutAt(1000000), RangeServer::whole()},
                    {"", "bytes=1000000-"}, {"", Date}, false},
        ResumeCase {"theRestWithTheDateAlone", {}, Date, true, {RangeServer::cutAt(1000000), RangeServer::whole()},
                    {"", "bytes=1000000-"}, {"", Date}, false},
        ResumeCase {"aCutEveryTimeMovesOn", Tag, {}, true, {RangeServer::cutAt(1000000), RangeServer::cutAt(2000000), RangeServer::cutAt(2999999), RangeServer::whole()},
                    {"", "bytes=1000000-", "bytes=2000000-", "bytes=2999999-"}, {"", Tag, Tag, Tag}, false},
        ResumeCase {"aServerThatFallsSilent", Tag, {}, true, {RangeServer::cutAt(1000000, Cut::Stall), RangeServer::whole()},
                    {"", "bytes=1000000-"}, {"", Tag}, false},
        ResumeCase {"aConnectionReset", Tag, {}, true, {RangeServer::cutAt(1000000, Cut::Reset), RangeServer::whole()}, {}, {}, false},
        ResumeCase {"aCutBeforeAnyByteAsksForTheWhole", Tag, {}, true, {RangeServer::cutAt(0), RangeServer::whole()}, {"", ""}, {"", ""}, false},
        ResumeCase {"noValidatorAsksForTheWholeAgain", {}, {}, true, {RangeServer::cutAt(1000000), RangeServer::whole()}, {"", ""}, {"", ""},
                    false},
        ResumeCase {"noRangesAsksForTheWholeAgain", Tag, Date, false, {RangeServer::cutAt(1000000), RangeServer::whole()}, {"", ""},
                    {"", ""}, false},
        ResumeCase {"aVideoThatChangedMeanwhileIsTakenWhole", Tag, {}, true, {RangeServer::cutAt(1000000), RangeServer::whole(1)},
                    {"", "bytes=1000000-"}, {"", Tag}, true},
        ResumeCase {"theChangedVideoResumesWithItsOwnValidator", Tag, {}, true,
                    {RangeServer::cutAt(1000000), RangeServer::cutAt(500000, Cut::Close, 1), RangeServer::whole(1)},
                    {"", "bytes=1000000-", "bytes=500000-"}, {"", Tag, ChangedTag}, true},
        // Every try moves the body on: however many it takes, the count starts afresh after each.
        ResumeCase {"everyTryMovesOnSoNoneIsCounted", Tag, {}, true,
                    {RangeServer::cutAt(400000), RangeServer::cutAt(800000), RangeServer::cutAt(1200000),
                     RangeServer::cutAt(1600000), RangeServer::cutAt(2000000), RangeServer::cutAt(2400000),
                     RangeServer::cutAt(2800000), RangeServer::whole()},
                    {"", "bytes=400000-", "bytes=800000-", "bytes=1200000-", "bytes=1600000-", "bytes=2000000-",
                     "bytes=2400000-", "bytes=2800000-"},
                    {"", Tag, Tag, Tag, Tag, Tag, Tag, Tag}, false},
        ResumeCase {"aTryThatMovesOnAfterFourThatDidNot", Tag, {}, true,
                    {RangeServer::cutAt(1000000), RangeServer::cutAt(1000000), RangeServer::cutAt(1000000),
                     RangeServer::cutAt(1000000), RangeServer::cutAt(1500000), RangeServer::cutAt(1500000),
                     RangeServer::whole()},
                    {"", "bytes=1000000-", "bytes=1000000-", "bytes=1000000-", "bytes=1000000-", "bytes=1500000-",
                     "bytes=1500000-"},
                    {"", Tag, Tag, Tag, Tag, Tag, Tag}, false},
        // A part that does not fit is refused: what was held is dropped, the whole is asked again.
        ResumeCase {"aPartThatStartsElsewhere", Tag, {}, true,
                    {RangeServer::cutAt(1000000), RangeServer::withContentRange("bytes 0-1999999/3000000")},
                    {"", "bytes=1000000-", ""}, {"", Tag, ""}, false,
                    "the part sent has the Content-Range \"bytes 0-1999999/3000000\", not the rest from byte 1000000 of "
                    "3000000"},
        ResumeCase {"aPartOfAnotherLength", Tag, {}, true,
                    {RangeServer::cutAt(1000000), RangeServer::withContentRange("bytes 1000000-2999999/4000000")},
                    {"", "bytes=1000000-", ""}, {"", Tag, ""}, false,
                    "the part sent has the Content-Range \"bytes 1000000-2999999/4000000\", not the rest from byte "
                    "1000000 of 3000000"},
        ResumeCase {"aPartWithoutARange", Tag, {}, true,
                    {RangeServer::cutAt(1000000), RangeServer::withContentRange("none")}, {"", "bytes=1000000-", ""},
                    {"", Tag, ""}, false, "the part sent has the Content-Range \"none\", not a byte range"}),
    [](const auto &info) { return std::string(info.param.name); });

struct FailureCase
{
    const char *name;
    QByteArray etag;
    QList<Plan> plans;
    qsizetype requests; // how many the server got
    qint64 served; // the bytes the chunk reads serve before they fail
    const char *description; // the request's failure, as ResponseInfo and the failing chunk give it
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class InetResumeFailureTest : public ::testing::TestWithParam<FailureCase>
{
};

// A body that stays short, or whose next part does not fit, is never joined to anything: the bytes
// held are served, then the failure says what happened.
TEST_P(InetResumeFailureTest, TheHeldBytesAreServedThenTheFailure)
{
    const FailureCase c = GetParam();
    RangeServer server(versions(c.etag, {}), c.plans);
    ASSERT_TRUE(server.start());

    const std::unique_ptr<Inet> inet = quickInet();
    inet->Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(*inet));
    const QString description = QString::fromLatin1(c.description);
    EXPECT_EQ(inet->ResponseInfo(), description + QStringLiteral("\r\n"));
    EXPECT_EQ(server.requests().size(), c.requests);

    ASSERT_EQ(inet->GetHeader(QStringLiteral("Content-Length")), QString::number(Size));
    const Served served = readUntilFailure(*inet, Size);
    EXPECT_EQ(served.failure, description);
    // The download asks for 1 KiB at a time: the last piece it gets is a whole one.
    EXPECT_EQ(served.bytes.size(), c.served);
    EXPECT_TRUE(served.bytes == original().left(served.bytes.size())) << "a byte served is not the video's";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, InetResumeFailureTest,
    ::testing::Values(
        FailureCase {"everyTryCut", Tag, {RangeServer::cutAt(1000000)}, 5, 999424,
                     "Connection cut after 1000000 of 3000000 bytes (5 tries)"},
        FailureCase {"everyTryCutWithoutValidator", {}, {RangeServer::cutAt(1000000)}, 5, 999424,
                     "Connection cut after 1000000 of 3000000 bytes (5 tries)"},
        // Tries that bring nothing new after the last that moved on: five in a row, that one the first.
        FailureCase {"everyTryCutFurtherThenNoFurther", Tag,
                     {RangeServer::cutAt(1000000), RangeServer::cutAt(1500000), RangeServer::cutAt(1500000)}, 6, 1499136,
                     "Connection cut after 1500000 of 3000000 bytes (6 tries)"},
        // The part is refused and its bytes dropped; the whole body, asked again, is refused too.
        FailureCase {"anErrorAnswer", Tag, {RangeServer::cutAt(1000000), RangeServer::withStatus(503)}, 3, 0,
                     "Connection cut after 1000000 of 3000000 bytes; try 3 was refused: HTTP 503 Status of the "
                     "test"}),
    [](const auto &info) { return std::string(info.param.name); });

// The wait before the next try is announced between the cut try's states and the new try's own
// series, with what is held, the try to come and the whole reason.
TEST(InetResume, TheWaitIsAnnouncedBetweenTheTwoSeriesOfStates)
{
    RangeServer server(versions(Tag, {}), {RangeServer::cutAt(1000000), RangeServer::whole()});
    ASSERT_TRUE(server.start());
    const std::unique_ptr<Inet> inet = quickInet();
    constexpr short Wait = -1;
    QList<short> states;
    QList<TransferRetry> retries;
    QObject::connect(inet.get(), &HttpTransfer::StateChanged, [&](short state) { states.append(state); });
    QObject::connect(inet.get(), &HttpTransfer::RetryWaiting, [&](const TransferRetry &retry) {
        states.append(Wait);
        retries.append(retry);
    });
    inet->Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(*inet));
    const QList<short> expected {
        Resolving, Resolved, Connecting, Connected, SendingRequest, RequestSent, ReceivingResponse,
        Wait,
        Resolving, Resolved, Connecting, Connected, SendingRequest, RequestSent, ReceivingResponse,
        ResponseReceived, Disconnecting, Disconnected, RequestCompleted};
    EXPECT_EQ(states, expected);
    ASSERT_EQ(retries.size(), 1);
    EXPECT_EQ(retries[0].why, TransferRetry::Why::Cut);
    EXPECT_EQ(retries[0].held, 1000000);
    EXPECT_EQ(retries[0].total, Size);
    EXPECT_EQ(retries[0].nextTry, 2);
    EXPECT_EQ(retries[0].waitMs, 10);
    EXPECT_EQ(retries[0].reason, QStringLiteral("Connection cut after 1000000 of 3000000 bytes"));
}

// A try that moved the body on starts the waits afresh, at the first one; tries that bring nothing
// double them. Every wait is announced with its length.
TEST(InetResume, ATryThatMovesOnStartsTheWaitsAgainAtTheFirst)
{
    RangeServer server(versions(Tag, {}),
                       {RangeServer::cutAt(1000000), RangeServer::cutAt(1000000), RangeServer::cutAt(2000000),
                        RangeServer::cutAt(2000000), RangeServer::cutAt(2000000), RangeServer::whole()});
    ASSERT_TRUE(server.start());
    const std::unique_ptr<Inet> inet = quickInet();
    QList<qint64> waits;
    QList<int> tries;
    QObject::connect(inet.get(), &HttpTransfer::RetryWaiting, [&](const TransferRetry &retry) {
        waits.append(retry.waitMs);
        tries.append(retry.nextTry);
    });
    inet->Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(*inet));
    EXPECT_TRUE(inet->ResponseInfo().isEmpty()) << inet->ResponseInfo().toStdString();
    EXPECT_EQ(waits, (QList<qint64> {10, 20, 10, 20, 40}));
    EXPECT_EQ(tries, (QList<int> {2, 3, 4, 5, 6}));
    EXPECT_TRUE(readBody(*inet, Size) == original());
}

// However every try moves on, the tries in all are bounded, and so is the time.
TEST(InetResume, TheTriesAndTheTimeInAllAreBounded)
{
    QList<Plan> trickle;
    for (qint64 at = 100000; at < Size; at += 100000)
        trickle.append(RangeServer::cutAt(at));
    RangeServer server(versions(Tag, {}), trickle);
    ASSERT_TRUE(server.start());

    const std::unique_ptr<Inet> inet = quickInet();
    inet->setTryBounds(4, std::chrono::minutes(30));
    inet->Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(*inet));
    EXPECT_EQ(server.requests().size(), 4);
    EXPECT_EQ(inet->ResponseInfo(), QStringLiteral("Connection cut after 400000 of 3000000 bytes (4 tries)\r\n"));

    RangeServer timed(versions(Tag, {}), trickle);
    ASSERT_TRUE(timed.start());
    inet->setTryBounds(100, 0ms); // the time is over once the first try has ended
    inet->Execute(timed.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(*inet));
    EXPECT_EQ(timed.requests().size(), 1);
    EXPECT_EQ(inet->ResponseInfo(), QStringLiteral("Connection cut after 100000 of 3000000 bytes\r\n"));
}

struct VersionCase
{
    const char *name;
    RangeServer::Version first;
    RangeServer::Version changed; // of the first one's length
    QByteArray validator; // the If-Range asked
    const char *refusal;
};

// A server that answers a range whatever If-Range says, after the video changed (same length): the
// part is joined only when it names every validator the first answer named, byte for byte; else it
// is refused, what was held is dropped, and the whole new video is asked for and saved.
TEST(InetResume, APartIsJoinedOnlyWhenItNamesEveryValidatorOfTheFirstAnswer)
{
    constexpr qint64 Length = 2400000;
    const QByteArray v1 = patternedBytes(Length, 17);
    const QByteArray v2 = patternedBytes(Length, 19);
    const VersionCase cases[] = {
        {"weakETagsAndDates", {v1, "W/\"v1\"", Date}, {v2, "W/\"v2\"", ChangedDate}, Date,
         "the part sent is of another version (ETag W/\"v2\", not W/\"v1\")"},
        {"theDateAloneDiffers", {v1, "W/\"same\"", Date}, {v2, "W/\"same\"", ChangedDate}, Date,
         "the part sent is of another version (Last-Modified Wed, 05 Jun 2024 11:30:00 GMT, not Tue, 04 Jun 2024 "
         "10:00:00 GMT)"},
        {"aWeakETagAlone", {v1, "W/\"v1\"", {}}, {v2, "W/\"v2\"", {}}, "W/\"v1\"",
         "the part sent is of another version (ETag W/\"v2\", not W/\"v1\")"},
        {"theETagLeftOut", {v1, Tag, Date}, {v2, {}, Date}, Tag,
         "the part sent is of another version (ETag none, not \"v1\")"},
        {"aStrongETagThatDiffers", {v1, Tag, {}}, {v2, ChangedTag, {}}, Tag,
         "the part sent is of another version (ETag \"v2\", not \"v1\")"},
    };
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(c.name);
        RangeServer server({c.first, c.changed}, {RangeServer::cutAt(800000), RangeServer::ignoringIfRange(1)});
        ASSERT_TRUE(server.start());
        const std::unique_ptr<Inet> inet = quickInet();
        QStringList refusals;
        QObject::connect(inet.get(), &HttpTransfer::RetryWaiting, [&](const TransferRetry &retry) {
            if (retry.why == TransferRetry::Why::Refused)
                refusals.append(retry.reason);
        });
        inet->Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
        ASSERT_TRUE(waitForRequest(*inet));
        EXPECT_TRUE(inet->ResponseInfo().isEmpty()) << inet->ResponseInfo().toStdString();
        EXPECT_EQ(refusals, QStringList {QString::fromLatin1(c.refusal)});
        EXPECT_EQ(rangesAsked(server), (QList<QByteArray> {"", "bytes=800000-", ""}));
        EXPECT_EQ(validatorsNamed(server), (QList<QByteArray> {"", c.validator, ""}));
        EXPECT_TRUE(readBody(*inet, Length) == v2) << "the saved video is not the new one whole";
    }

    // The same validators, the same video: the part is joined.
    RangeServer same({{v1, "W/\"v1\"", Date}}, {RangeServer::cutAt(800000), RangeServer::ignoringIfRange(0)});
    ASSERT_TRUE(same.start());
    const std::unique_ptr<Inet> inet = quickInet();
    inet->Execute(same.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(*inet));
    EXPECT_EQ(rangesAsked(same), (QList<QByteArray> {"", "bytes=800000-"}));
    EXPECT_TRUE(readBody(*inet, Length) == v1);
}

// The program's tries and waits: 5 tries, 1, 2, 4 and 8 s apart.
TEST(InetResume, TheProgramTriesFiveTimesWaitingOneTwoFourAndEightSeconds)
{
    const TryPolicy policy {Inet::DefaultTries, Inet::DefaultFirstWait};
    EXPECT_EQ(policy.tries, 5);
    EXPECT_EQ(policy.waitBefore(2), 1000ms);
    EXPECT_EQ(policy.waitBefore(3), 2000ms);
    EXPECT_EQ(policy.waitBefore(4), 4000ms);
    EXPECT_EQ(policy.waitBefore(5), 8000ms);
}

// Each wait is twice the one before it (timers may fire late, never much early).
TEST(InetResume, EachWaitIsTwiceTheOneBefore)
{
    RangeServer server(versions(Tag, {}), {RangeServer::cutAt(1000000)});
    ASSERT_TRUE(server.start());
    Inet inet;
    inet.setTries(5, 60ms);
    inet.Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    const QList<RangeServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 5);
    for (int i = 1; i < 5; ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].at - requests[i - 1].at);
        EXPECT_GE(gap.count(), 60 * (1 << (i - 1)) * 9 / 10) << "before try " << i + 1;
    }
}

double processSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// While the transfer waits to try again the event loop runs on (a timer keeps ticking) and sleeps:
// the process uses only a little of the time it waits.
TEST(InetResume, TheWaitNeitherBlocksTheEventLoopNorSpins)
{
    RangeServer server(versions(Tag, {}), {RangeServer::cutAt(1000000), RangeServer::whole()});
    ASSERT_TRUE(server.start());
    Inet inet;
    inet.setTries(2, 1000ms);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = processSeconds();
    inet.Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    const double cpu = processSeconds() - cpuBefore;
    const double seconds = double(wall.elapsed()) / 1000;

    EXPECT_TRUE(inet.ResponseInfo().isEmpty()) << inet.ResponseInfo().toStdString();
    EXPECT_GE(seconds, 0.9);
    EXPECT_GE(ticks, 20) << "the event loop did not run during the wait";
    EXPECT_LT(cpu, seconds / 2) << "the wait kept the processor busy";
}

// The waits of one request for its next try.
struct CutWatch
{
    explicit CutWatch(Inet &inet)
    {
        QObject::connect(&inet, &HttpTransfer::StateChanged, &context, [this](short state) {
            if (state == ReceivingResponse)
                ++receiving;
        });
        QObject::connect(&inet, &HttpTransfer::RetryWaiting, &context, [this] { ++cuts; });
    }
    QObject context;
    int receiving = 0;
    int cuts = 0;
};

// "Cancel" clicked while the request runs: the first try still runs to its end, but no later try
// begins, and a wait for one ends at once.
TEST(InetResume, EndingTheTriesDuringTheWaitEndsTheRequestAtOnce)
{
    RangeServer server(versions(Tag, {}), {RangeServer::cutAt(1000000), RangeServer::whole()});
    ASSERT_TRUE(server.start());
    Inet inet;
    inet.setTries(5, 60s); // far longer than the test may take
    CutWatch watch(inet);
    QObject::connect(&inet, &HttpTransfer::RetryWaiting, [&] {
        if (watch.cuts == 1)
            inet.EndTries();
    });
    inet.Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet)) << "the wait for the next try went on";
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(inet.ResponseInfo(), QStringLiteral("Connection cut after 1000000 of 3000000 bytes\r\n"));
    EXPECT_EQ(inet.GetHeader(QStringLiteral("Content-Length")), QStringLiteral("3000000"));
    EXPECT_TRUE(inet.GetChunk(4096, 1) == original().left(4096));
}

TEST(InetResume, EndingTheTriesDuringALaterTryEndsItAtOnce)
{
    // The second try falls silent after half a megabyte; the stall limit is far away.
    RangeServer server(versions(Tag, {}), {RangeServer::cutAt(1000000), RangeServer::cutAt(1500000, Cut::Stall), RangeServer::whole()});
    ASSERT_TRUE(server.start());
    Inet inet;
    inet.setTries(5, 10ms);
    CutWatch watch(inet);
    QObject::connect(&inet, &HttpTransfer::StateChanged, [&](short state) {
        if (state == ReceivingResponse && watch.receiving == 2)
            QTimer::singleShot(300, &inet, [&] { inet.EndTries(); });
    });
    inet.Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet)) << "the silent try went on";
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(inet.ResponseInfo().startsWith(QLatin1String("Connection cut after 1000000 of 3000000 bytes")))
        << inet.ResponseInfo().toStdString();
    const Served served = readUntilFailure(inet, Size);
    EXPECT_GE(served.bytes.size(), 999424);
    EXPECT_TRUE(served.bytes == original().left(served.bytes.size()));
}

TEST(InetResume, EndingTheTriesDuringTheFirstLetsItRunToItsEnd)
{
    RangeServer complete(versions(Tag, {}), {RangeServer::whole()});
    ASSERT_TRUE(complete.start());
    Inet inet;
    inet.setTries(5, 10ms);
    inet.Execute(complete.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    inet.EndTries();
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_TRUE(inet.ResponseInfo().isEmpty()) << inet.ResponseInfo().toStdString();
    EXPECT_TRUE(readBody(inet, Size) == original());

    // Cut, it is not tried again.
    RangeServer cut(versions(Tag, {}), {RangeServer::cutAt(1000000), RangeServer::whole()});
    ASSERT_TRUE(cut.start());
    inet.Execute(cut.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    inet.EndTries();
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_EQ(cut.requests().size(), 1);
    EXPECT_EQ(inet.ResponseInfo(), QStringLiteral("Connection cut after 1000000 of 3000000 bytes\r\n"));
}

// Cancel (a closed window) during the wait: nothing is asked again, and the instance serves the
// next request.
TEST(InetResume, CancelDuringTheWaitEndsTheTries)
{
    RangeServer server(versions(Tag, {}), {RangeServer::cutAt(1000000), RangeServer::whole()});
    ASSERT_TRUE(server.start());
    Inet inet;
    inet.setTries(5, 200ms);
    CutWatch watch(inet);
    QObject::connect(&inet, &HttpTransfer::RetryWaiting, [&] {
        if (watch.cuts == 1)
            inet.Cancel();
    });
    inet.Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    // Longer than the wait was: a try that still began would be at the server by then.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 600)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(thrownText([&] { inet.GetHeader(QStringLiteral("Content-Length")); }).isEmpty());

    QObject::disconnect(&inet, nullptr, nullptr, nullptr);
    inet.Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(inet));
    EXPECT_TRUE(inet.ResponseInfo().isEmpty()) << inet.ResponseInfo().toStdString();
    EXPECT_TRUE(readBody(inet, Size) == original());
}

TEST(InetResume, AnInstanceDestroyedDuringTheWaitTriesNoMore)
{
    RangeServer server(versions(Tag, {}), {RangeServer::cutAt(1000000), RangeServer::whole()});
    ASSERT_TRUE(server.start());
    QPointer<Inet> inet = new Inet;
    inet->setTries(5, 200ms);
    CutWatch watch(*inet);
    QObject::connect(inet, &HttpTransfer::RetryWaiting, [&] {
        if (watch.cuts == 1)
            QTimer::singleShot(0, QCoreApplication::instance(), [&] { delete inet.data(); });
    });
    inet->Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    QElapsedTimer clock;
    clock.start();
    while (inet && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(inet.isNull());
    clock.restart();
    while (clock.elapsed() < 600)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(server.requests().size(), 1);
}

// One try only: a cut ends the request at once, in the words of a single cut.
TEST(InetResume, WithOneTryACutIsTheEnd)
{
    RangeServer server(versions(Tag, {}), {RangeServer::cutAt(1000000), RangeServer::whole()});
    ASSERT_TRUE(server.start());
    const std::unique_ptr<Inet> inet = quickInet(1);
    inet->Execute(server.url(QStringLiteral("/get_video")), QStringLiteral("GET"));
    ASSERT_TRUE(waitForRequest(*inet));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(inet->ResponseInfo(), QStringLiteral("Connection cut after 1000000 of 3000000 bytes\r\n"));
}

// The page fetch is bounded in time and is not tried again.
TEST(InetResume, APageFetchIsNotTriedAgain)
{
    RangeServer server(versions(Tag, {}), {RangeServer::cutAt(1000000), RangeServer::whole()});
    ASSERT_TRUE(server.start());
    const std::unique_ptr<Inet> inet = quickInet();
    EXPECT_EQ(thrownText([&] { inet->OpenURL(server.url(QStringLiteral("/watch"))); }),
              QStringLiteral("Connection cut after 1000000 of 3000000 bytes"));
    EXPECT_EQ(server.requests().size(), 1);
}

struct ContentRangeCase
{
    const char *value;
    bool valid;
    qint64 first, last, total;
};

TEST(InetResume, ContentRangesAreReadStrictly)
{
    const ContentRangeCase cases[] = {
        {"bytes 1000-2999/3000", true, 1000, 2999, 3000},
        {" bytes 0-0/1 ", true, 0, 0, 1},
        {"bytes 1000-2999/*", false, 0, 0, 0},
        {"bytes */3000", false, 0, 0, 0},
        {"bytes 2000-1999/3000", false, 0, 0, 0},
        {"bytes 1000-3000/3000", false, 0, 0, 0},
        {"bytes -5-2999/3000", false, 0, 0, 0},
        {"bytes 1000-2999/3000 x", false, 0, 0, 0},
        {"items 1000-2999/3000", false, 0, 0, 0},
        {"bytes 1000-9999999999999999999/99999999999999999999", false, 0, 0, 0},
    };
    for (const ContentRangeCase &c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<ContentRange> range = parseContentRange(c.value);
        ASSERT_EQ(range.has_value(), c.valid);
        if (range) {
            EXPECT_EQ(range->first, c.first);
            EXPECT_EQ(range->last, c.last);
            EXPECT_EQ(range->total, c.total);
        }
    }
}

struct ValidatorCase
{
    const char *headers;
    const char *validator;
};

// A range may name a strong ETag, else a Last-Modified, else a weak ETag (every one of them is held
// against the part), and only for an answer that takes ranges.
TEST(InetResume, TheValidatorIsTheStrongETagElseTheDateElseTheWeakETag)
{
    const ValidatorCase cases[] = {
        {"Accept-Ranges: bytes\r\nETag: \"a\"\r\nLast-Modified: D\r\n", "\"a\""},
        {"Accept-Ranges: bytes\r\nETag: W/\"a\"\r\nLast-Modified: D\r\n", "D"},
        {"Accept-Ranges: bytes\r\nETag: W/\"a\"\r\n", "W/\"a\""},
        {"Accept-Ranges: none\r\nETag: \"a\"\r\n", ""},
        {"ETag: \"a\"\r\n", ""},
        {"Accept-Ranges: BYTES\r\nLast-Modified: D\r\n", "D"},
        {"Accept-Ranges: none, bytes\r\nETag: \"a\"\r\n", "\"a\""},
    };
    for (const ValidatorCase &c : cases) {
        SCOPED_TRACE(c.headers);
        InetResponse answer(InetResponse::Store::Memory);
        answer.addHeaderLine("HTTP/1.1 200 OK\r\n");
        for (const QByteArray &line : QByteArray(c.headers).split('\n')) {
            if (!line.isEmpty())
                answer.addHeaderLine(line + '\n');
        }
        answer.addHeaderLine("\r\n");
        EXPECT_EQ(rangeValidator(answer), QByteArray(c.validator));
    }
}

} // namespace
