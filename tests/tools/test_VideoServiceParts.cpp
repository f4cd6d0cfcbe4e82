// The video service's pure parts, called directly: options, fault modes, the request parts it reads,
// the log line, the answer plans and the connection pool. The running service is tested through its
// executable in test_VideoService.cpp.

#include "videoservice/ConnectionPool.h"
#include "videoservice/Fault.h"
#include "videoservice/Limits.h"
#include "videoservice/LogLine.h"
#include "videoservice/Options.h"
#include "videoservice/Pages.h"
#include "videoservice/RequestParts.h"
#include "videoservice/VideoBody.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

using namespace videoservice;
using namespace std::chrono_literals;

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t blank = text.find(' ', start);
        result.push_back(text.substr(start, blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return result;
}

struct OptionCase
{
    std::string arguments;
    ParsedOptions::Action action;
    std::string errorPart; // a part of the error text, for Fail
};

TEST(VideoServiceOptions, TestOnlyOptionsNeedAllowFaults)
{
    const std::vector<OptionCase> cases = {
        {"--library L", ParsedOptions::Action::Run, ""},
        {"--library L --allow-faults", ParsedOptions::Action::Run, ""},
        {"--library L --fault a.flv=cut", ParsedOptions::Action::Fail,
         "--fault is for tests and needs --allow-faults"},
        {"--library L --stall-seconds 5", ParsedOptions::Action::Fail, "--stall-seconds is for tests"},
        {"--library L --fault a.flv=cut --allow-faults", ParsedOptions::Action::Run, ""},
        {"--allow-faults --library L --stall-seconds=5", ParsedOptions::Action::Run, ""},
        {"--library L --allow-faults=yes", ParsedOptions::Action::Fail, "--allow-faults takes no value"},
        {"--library L --allow-faults --fault a.flv=status:99", ParsedOptions::Action::Fail,
         "unknown fault mode"},
        {"--library L --allow-faults --fault a.flv=page-huge", ParsedOptions::Action::Fail,
         "unknown fault mode"},
        {"--library L --port 65536", ParsedOptions::Action::Fail, "--port needs a number"},
        {"--port 0", ParsedOptions::Action::Fail, "--library DIR is required"},
        {"--library L --help", ParsedOptions::Action::Help, ""},
    };
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ParsedOptions parsed = parseOptions(words(c.arguments));
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
    }
}

TEST(VideoServiceOptions, ValuesLandInTheConfig)
{
    const ParsedOptions parsed = parseOptions(
        {"--library", "/videos", "--port=0", "--bind", "0.0.0.0", "--rate", "1000", "--allow-faults",
         "--fault", "a=b.flv=page-huge:4096", "--title", "a.flv=x=y", "--stall-seconds", "7"});
    ASSERT_EQ(parsed.action, ParsedOptions::Action::Run) << parsed.error;
    const ServiceConfig &config = parsed.config;
    EXPECT_EQ(config.library, "/videos");
    EXPECT_EQ(config.port, 0);
    EXPECT_EQ(config.bindAddress, "0.0.0.0");
    EXPECT_EQ(config.rate, 1000u);
    EXPECT_TRUE(config.allowFaults);
    ASSERT_EQ(config.faults.count("a=b.flv"), 1u);
    EXPECT_EQ(config.faults.at("a=b.flv").text(), "page-huge:4096");
    EXPECT_EQ(config.titles.at("a.flv"), "x=y");
    EXPECT_EQ(config.stallLimit, 7s);
    EXPECT_FALSE(parseOptions({"--library", "/videos"}).config.allowFaults);
}

TEST(VideoServiceFaults, ModesAndTheirNumbers)
{
    const std::vector<std::pair<std::string, std::string>> valid = {
        {"none", "none"},
        {"cut", "cut"},
        {"cut:0", "cut:0"},
        {"stall:4096", "stall:4096"},
        {"status:200", "status:200"},
        {"status:302", "status:302"},
        {"status:399", "status:399"},
        {"partial", "partial"},
        {"chunked-length", "chunked-length"},
        {"double-length", "double-length"},
        {"endless", "endless"},
        {"endless-huge", "endless-huge"},
        {"page-endless", "page-endless"},
        {"page-trickle", "page-trickle"},
        {"page-huge:0", "page-huge:0"},
        {"page-huge:1000000000", "page-huge:1000000000"},
    };
    for (const auto &[text, canonical] : valid) {
        SCOPED_TRACE(text);
        const std::optional<Fault> fault = parseFault(text);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->text(), canonical);
        EXPECT_EQ(parseFault(fault->text())->kind, fault->kind);
    }
    for (const std::string text :
         {"", "reset", "status", "status:", "status:199", "status:400", "status:3O2", "page-huge",
          "page-huge:-1", "partial:3", "endless:5", "cut:x", "Cut", "chunked-length:1", "status:302:1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseFault(text));
    }
}

TEST(VideoServiceFaults, EachModeChangesTheAnswerItNames)
{
    const std::vector<std::pair<std::string, FaultTarget>> cases = {
        {"none", FaultTarget::None},
        {"cut", FaultTarget::Video},
        {"status:300", FaultTarget::Video},
        {"endless", FaultTarget::Video},
        {"title-lt", FaultTarget::WatchPage},
        {"page-endless", FaultTarget::WatchPage},
        {"page-trickle", FaultTarget::WatchPage},
        {"page-huge:1", FaultTarget::WatchPage},
    };
    for (const auto &[text, target] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseFault(text)->target(), target);
    }
}

TEST(VideoServiceRequests, FaultParameterCountsOnlyWithAllowFaults)
{
    EXPECT_EQ(requestedFault(std::nullopt, true).kind, FaultRequest::Kind::Nothing);
    EXPECT_EQ(requestedFault(std::string("stall:10"), false).kind, FaultRequest::Kind::Nothing);
    EXPECT_EQ(requestedFault(std::string("bogus"), false).kind, FaultRequest::Kind::Nothing);
    EXPECT_EQ(requestedFault(std::string("bogus"), true).kind, FaultRequest::Kind::Unknown);
    const FaultRequest stall = requestedFault(std::string("stall:10"), true);
    EXPECT_EQ(stall.kind, FaultRequest::Kind::Fault);
    EXPECT_EQ(stall.fault.text(), "stall:10");
}

TEST(VideoServiceRequests, TokenCarriesAFaultOnlyWithAllowFaults)
{
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case
    {
        std::string t;
        bool allowFaults;
        bool valid;
        std::string carried;
    };
    const std::vector<Case> cases = {
        {token, false, true, ""},
        {token, true, true, ""},
        {token + ".cut", true, true, "cut"},
        {token + ".cut", false, false, ""},
        {token + ".bogus", true, false, ""},
        {token + ".", true, false, ""},
        {".cut", true, false, ""},
        {token.substr(1), true, false, ""},
        {token + "0", false, false, ""},
        {"", false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t + (c.allowFaults ? " allowed" : ""));
        const TokenCheck check = checkToken(c.t, token, c.allowFaults);
        EXPECT_EQ(check.valid, c.valid);
        EXPECT_EQ(check.carriedFault ? check.carriedFault->text() : "", c.carried);
    }
    EXPECT_FALSE(checkToken("", "", false).valid);
}

TEST(VideoServiceRequests, HeaderBlockLimits)
{
    auto fields = [](std::size_t count, std::size_t valueSize) {
        httplib::Headers headers;
        for (std::size_t i = 0; i < count; ++i)
            headers.emplace("X-" + std::to_string(i), std::string(valueSize, 'v'));
        return headers;
    };
    EXPECT_FALSE(headersTooLarge({}));
    EXPECT_FALSE(headersTooLarge(fields(limits::HeaderCount, 10)));
    EXPECT_TRUE(headersTooLarge(fields(limits::HeaderCount + 1, 1)));
    // One field: "X-0: " is 5 bytes.
    EXPECT_FALSE(headersTooLarge(fields(1, limits::HeaderField - 5)));
    EXPECT_TRUE(headersTooLarge(fields(1, limits::HeaderField - 4)));
    // Many fields each within the limit, together beyond the block.
    EXPECT_FALSE(headersTooLarge(fields(4, 7000)));
    EXPECT_TRUE(headersTooLarge(fields(5, 7000)));
}

TEST(VideoServiceRequests, IndexOriginTakesOnlyAPlainHost)
{
    const std::string listening = "127.0.0.1:8780";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"media.home:8780", "http://media.home:8780"},
        {"192.168.1.20:8780", "http://192.168.1.20:8780"},
        {"[::1]:8780", "http://[::1]:8780"},
        {"", "http://127.0.0.1:8780"},
        {"a\"><script>alert(1)</script>", "http://127.0.0.1:8780"},
        {"host/path", "http://127.0.0.1:8780"},
        {"host name", "http://127.0.0.1:8780"},
        {std::string(limits::HostHeader, 'h'), "http://" + std::string(limits::HostHeader, 'h')},
        {std::string(limits::HostHeader + 1, 'h'), "http://127.0.0.1:8780"},
    };
    for (const auto &[host, origin] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(indexOrigin(host, listening), origin);
    }
    EXPECT_EQ(hostPart("::1", 80), "[::1]:80");
    EXPECT_EQ(hostPart("127.0.0.1", 80), "127.0.0.1:80");
}

TEST(VideoServiceLog, TargetHidesTheTokenAndEscapesTheRest)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/get_video?video_id=abc&t=secret", "/get_video?video_id=abc&t=***"},
        {"/get_video?t=secret&video_id=abc&fault=cut", "/get_video?t=***&video_id=abc&fault=cut"},
        {"/get_video?t=a&t=b", "/get_video?t=***&t=***"},
        {"/get_video?%74=secret", "/get_video?%74=***"},
        {"/get_video?tt=keep&at=keep&t", "/get_video?tt=keep&at=keep&t"},
        {"/watch?v=a%0Ab", "/watch?v=a%0Ab"},
        {std::string("/watch?v=a\nb\x1b[31m"), "/watch?v=a%0Ab%1B[31m"},
        {"/a b", "/a%20b"},
        {"/\xc3\xa9\x7f", "/%C3%A9%7F"},
        {"/", "/"},
    };
    for (const auto &[target, logged] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(loggedTarget(target), logged);
    }
}

TEST(VideoServiceLog, LongTargetsAreCutWithoutDeepRecursion)
{
    const std::string token(8150, 'a');
    EXPECT_EQ(loggedTarget("/get_video?video_id=x&t=" + token), "/get_video?video_id=x&t=***");

    // A megabyte-long target, on a thread with a 64 KiB stack: the work is a plain loop.
    const std::string huge = "/watch?v=" + std::string(1 << 20, '\x01');
    std::string logged;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    struct Job
    {
        const std::string *target;
        std::string *result;
    } job {&huge, &logged};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *argument) -> void * {
                      auto *j = static_cast<Job *>(argument);
                      *j->result = loggedTarget(*j->target);
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_LE(logged.size(), limits::LoggedTarget + 3);
    EXPECT_EQ(logged.substr(0, 12), "/watch?v=%01");
    EXPECT_EQ(logged.substr(logged.size() - 3), "...");
}

TEST(VideoServiceLog, LineHoldsEveryField)
{
    EXPECT_EQ(logLine({"127.0.0.1", 40210, "GET", "/get_video?video_id=a&t=s", 200, 1234, "fault=cut"}),
              "127.0.0.1:40210 GET /get_video?video_id=a&t=*** 200 1234 bytes fault=cut\n");
    EXPECT_EQ(logLine({"::1", 5, "", "", 400, 0, ""}), "[::1]:5 - - 400 0 bytes\n");
    EXPECT_EQ(logLine({"127.0.0.1", 1, "G\nET", "/", 200, 0, ""}), "127.0.0.1:1 G%0AET / 200 0 bytes\n");
}

// The bytes a plan's parts add up to, with every file part counted at its length.
std::uint64_t partsLength(const BodyPlan &plan)
{
    std::uint64_t total = 0;
    for (const BodyPart &part : plan.parts) {
        const std::uint64_t length = part.kind == BodyPart::Kind::Text ? part.text.size() : part.length;
        if (length == Unbounded)
            return Unbounded;
        total += length;
    }
    return total;
}

struct PlanCase
{
    std::string fault;
    int status;
    Framing framing;
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t announced; // Framing::Length only
    std::uint64_t bodyBytes;
    Ending ending;
};

TEST(VideoServicePlans, EachVideoModeFramesItsAnswerAsDescribed)
{
    const std::uint64_t size = 10001;
    const std::vector<PlanCase> cases = {
        {"none", 200, Framing::Length, {}, size, size, Ending::Complete},
        {"cut", 200, Framing::Length, {}, size, size / 2, Ending::Cut},
        {"cut:20000", 200, Framing::Length, {}, size, size, Ending::Cut},
        {"stall:7", 200, Framing::Length, {}, size, 7, Ending::Stall},
        {"chunked", 200, Framing::Chunked, {}, size, size, Ending::Complete},
        {"zero-length", 200, Framing::ByHand, {{"Content-Length", "0"}}, size, 0, Ending::Complete},
        {"huge-length", 200, Framing::ByHand, {{"Content-Length", "3000000000"}}, size, 1024, Ending::Cut},
        {"negative-length", 200, Framing::ByHand, {{"Content-Length", "-5"}}, size, 0, Ending::Cut},
        {"status:302", 302, Framing::Length, {}, size, size, Ending::Complete},
        {"status:304", 304, Framing::Length, {}, size, size, Ending::Complete},
        {"partial",
         206,
         Framing::Length,
         {{"Content-Range", "bytes 0-5000/10001"}},
         5001,
         5001,
         Ending::Complete},
        {"chunked-length",
         200,
         Framing::Chunked,
         {{"Content-Length", "10001"}},
         size,
         size,
         Ending::Complete},
        {"double-length",
         200,
         Framing::ByHand,
         {{"Content-Length", "5000"}, {"Content-Length", "10001"}},
         size,
         size,
         Ending::Complete},
        {"endless", 200, Framing::ByHand, {}, size, Unbounded, Ending::Cut},
        {"endless-huge",
         200,
         Framing::ByHand,
         {{"Content-Length", "3000000000"}},
         size,
         Unbounded,
         Ending::Cut},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(c.fault);
        const BodyPlan plan = videoPlan(*parseFault(c.fault), size, 0);
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(plan.framing, c.framing);
        EXPECT_EQ(plan.headers, c.headers);
        if (plan.framing == Framing::Length) {
            EXPECT_EQ(plan.announcedLength, c.announced);
        }
        EXPECT_EQ(partsLength(plan), c.bodyBytes);
        EXPECT_EQ(plan.ending, c.ending);
    }
}

TEST(VideoServicePlans, AnEmptyFileStillAnnouncesItsLength)
{
    for (const std::string fault : {"none", "status:300", "partial"}) {
        SCOPED_TRACE(fault);
        const BodyPlan plan = videoPlan(*parseFault(fault), 0, 0);
        EXPECT_EQ(plan.framing, Framing::ByHand);
        EXPECT_EQ(plan.headers.back(), (std::pair<std::string, std::string>("Content-Length", "0")));
        EXPECT_EQ(partsLength(plan), 0u);
    }
}

TEST(VideoServicePlans, PageModesKeepTheValuesAtTheStart)
{
    const WatchPage page = watchPageParts("0b7c40a90f51", "Clip", "T0KEN");
    EXPECT_EQ(page.text(), watchPage("0b7c40a90f51", "Clip", "T0KEN"));
    ASSERT_NE(page.head.find("<title>YouTube - Clip</title>"), std::string::npos);
    ASSERT_NE(page.head.find("\"video_id\": \"0b7c40a90f51\", \"t\": \"T0KEN\""), std::string::npos);
    const std::uint64_t size = page.text().size();

    const BodyPlan huge = pagePlan(*parseFault("page-huge:5000000"), page);
    EXPECT_EQ(huge.framing, Framing::Length);
    EXPECT_EQ(huge.announcedLength, 5000000u);
    EXPECT_EQ(partsLength(huge), 5000000u);
    EXPECT_EQ(huge.parts.front().text, page.head);
    EXPECT_EQ(huge.parts.back().text, page.body);

    const BodyPlan small = pagePlan(*parseFault("page-huge:10"), page);
    EXPECT_EQ(small.announcedLength, size);
    EXPECT_EQ(partsLength(small), size);

    const BodyPlan endless = pagePlan(*parseFault("page-endless"), page);
    EXPECT_EQ(endless.framing, Framing::ByHand);
    EXPECT_EQ(endless.parts.front().text, page.head);
    EXPECT_EQ(partsLength(endless), Unbounded);

    const BodyPlan trickle = pagePlan(*parseFault("page-trickle"), page);
    EXPECT_EQ(trickle.framing, Framing::Length);
    EXPECT_EQ(trickle.announcedLength, size);
    EXPECT_EQ(trickle.rate, TrickleBytesPerSecond);
    EXPECT_EQ(trickle.ending, Ending::Complete);
}

// A task that holds its worker until released.
class Gate
{
public:
    std::function<void()> task()
    {
        return [this] {
            ++m_started;
            m_release.wait();
            ++m_finished;
        };
    }
    void open() { m_promise.set_value(); }
    int started() const { return m_started; }
    int finished() const { return m_finished; }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_release = m_promise.get_future().share();
    std::atomic<int> m_started {0};
    std::atomic<int> m_finished {0};
};

// Waits (bounded) until `condition` holds.
template<typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(VideoServicePool, ConnectionsBeyondTheWorkersWaitTheirTurn)
{
    auto drained = std::make_shared<bool>(false);
    ConnectionPool pool(2, 5s, drained);
    Gate first;
    Gate later;
    pool.enqueue(first.task());
    pool.enqueue(first.task());
    pool.enqueue(later.task());
    ASSERT_TRUE(eventually([&] { return first.started() == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(later.started(), 0) << "a third connection ran beside two busy workers";
    first.open();
    ASSERT_TRUE(eventually([&] { return later.started() == 1; }));
    later.open();
    pool.shutdown();
    EXPECT_TRUE(*drained);
    EXPECT_EQ(first.finished() + later.finished(), 3);
}

TEST(VideoServicePool, ShutdownWaitsForBusyWorkersOnlyUntilItsGrace)
{
    auto drained = std::make_shared<bool>(true);
    Gate stuck;
    {
        ConnectionPool pool(4, 200ms, drained);
        pool.enqueue(stuck.task());
        ASSERT_TRUE(eventually([&] { return stuck.started() == 1; }));
        const auto start = std::chrono::steady_clock::now();
        pool.shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_FALSE(*drained);
    }
    // The worker outlives the pool and still ends cleanly.
    stuck.open();
    EXPECT_TRUE(eventually([&] { return stuck.finished() == 1; }));
}

} // namespace
