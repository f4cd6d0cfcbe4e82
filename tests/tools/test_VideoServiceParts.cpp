// The video service's pure parts, called directly: options, fault modes, the request parts it reads,
// ranges and dates, the log line and its throttle, the answer plans and their pacing, the limit per
// address, the head watch and the wake-ups. The running service is tested through its executable in
// test_VideoService.cpp.

#include "videoservice/AddressLimit.h"
#include "videoservice/Conditions.h"
#include "videoservice/Fault.h"
#include "videoservice/Library.h"
#include "videoservice/Limits.h"
#include "videoservice/LogLine.h"
#include "videoservice/OpenConnections.h"
#include "videoservice/Options.h"
#include "videoservice/Pages.h"
#include "videoservice/Ranges.h"
#include "videoservice/RequestParts.h"
#include "videoservice/ServiceLog.h"
#include "videoservice/VideoBody.h"
#include "videoservice/Wakeups.h"
#include "videoservice/http/Address.h"
#include "videoservice/http/HttpDate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <future>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace videoservice;
using namespace std::chrono_literals;

// Splits text at each single space into words, so a row of an options table reads as an argument
// list. find gives npos at the last word, and substr with the length npos - start runs to the end,
// so "--library L" yields {"--library", "L"}. Empty text yields no words. Two spaces in a row
// yield an empty word. A trailing space yields none, since start then reaches the size and the
// loop stops.
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t blank = text.find(' ', start);
        result.push_back(text.substr(start, blank - start));
        // The last word has been taken. Without this break, npos + 1 wraps to 0 and the loop
        // starts over from the front forever.
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return result;
}

// One row of the options table: the argument text, the action parseOptions should choose, and a
// piece that its error text must hold.
struct OptionCase
{
    std::string arguments;
    ParsedOptions::Action action;
    std::string errorPart; // a part of the error text, for Fail
};

// The fault and stall options are refused unless --allow-faults is also given, wherever it stands
// among the arguments. Both "--name value" and "--name=value" are accepted, and a flag given a
// value is refused. A missing --library is reported even when the other options are fine.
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
        // find of an empty part returns 0, so rows with no errorPart pass whatever the error says.
        // A Fail row passes only if its part appears in the message, which the stream shows when
        // it does not.
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
    }
}

// The two name=value options split differently. "a=b.flv=page-huge:4096" gives the file "a=b.flv"
// and the mode "page-huge:4096", so --fault splits at its last '='. "a.flv=x=y" gives the file
// "a.flv" and the title "x=y", so --title splits at its first.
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
    // count checks that the key exists before at, which would throw for a missing key.
    ASSERT_EQ(config.faults.count("a=b.flv"), 1u);
    EXPECT_EQ(config.faults.at("a=b.flv").text(), "page-huge:4096");
    EXPECT_EQ(config.titles.at("a.flv"), "x=y");
    // --stall-seconds lands in stallLimit as a duration: 7 becomes 7s.
    EXPECT_EQ(config.stallLimit, 7s);
    // Without --allow-faults the flag stays false.
    EXPECT_FALSE(parseOptions({"--library", "/videos"}).config.allowFaults);
}

// Each valid mode prints back as its canonical text, and that text parses again to the same kind,
// so text() and parseFault round-trip. Cut, stall, status and page-huge carry numbers, and
// page-huge takes values from 0 up to at least a billion.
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
        // Reparsing the printed text checks the round trip, not only the first parse.
        EXPECT_EQ(parseFault(fault->text())->kind, fault->kind);
    }
    // The refused texts are: an empty or unknown name, a status with no number, outside 200 to 399
    // or with a letter where a digit belongs, page-huge without its size or with a negative one, a
    // number on a mode that takes none, a wrong case, and a second number.
    for (const std::string text :
         {"", "reset", "status", "status:", "status:199", "status:400", "status:3O2", "page-huge",
          "page-huge:-1", "partial:3", "endless:5", "cut:x", "Cut", "chunked-length:1", "status:302:1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseFault(text));
    }
}

// Each mode names the one answer it changes: video modes change the video answer, page modes
// change the watch page, and none changes nothing. "title-lt" parses here even though the
// round-trip table leaves it out.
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

// A fault query parameter counts only when faults are allowed. With them off, even an unknown mode
// is ignored as Nothing rather than refused. With them on, an unknown mode is Unknown and a known
// one gives its Fault. An absent parameter gives Nothing.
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

// A t value is valid when it equals the token exactly, or, only with faults allowed, when it is
// the token, then a dot, then a known fault mode, which it carries. A dot with nothing after it, a
// mode alone, a token one character short or long, and an empty value are all refused.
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
    // Matching two empty strings is not enough: an empty token refuses an empty t.
    EXPECT_FALSE(checkToken("", "", false).valid);
}

// headersTooLarge refuses a block with too many fields, a single field that is too long, or fields
// that together pass the block limit.
TEST(VideoServiceRequests, HeaderBlockLimits)
{
    std::vector<std::string> names;
    std::string value;
    // Builds count fields named X-0, X-1 and so on, each with a value of valueSize 'v' bytes.
    // names and value live outside the lambda, so they outlive each returned block. Each call
    // clears and refills them.
    auto fields = [&](std::size_t count, std::size_t valueSize) {
        names.clear();
        for (std::size_t i = 0; i < count; ++i)
            names.push_back("X-" + std::to_string(i));
        value.assign(valueSize, 'v');
        HeaderFields headers;
        for (const std::string &name : names)
            headers.emplace_back(name, value);
        return headers;
    };
    // An empty block is within every limit.
    EXPECT_FALSE(headersTooLarge({}));
    EXPECT_FALSE(headersTooLarge(fields(limits::HeaderCount, 10)));
    // HeaderCount fields are allowed, and one more is too many even with one-byte values.
    EXPECT_TRUE(headersTooLarge(fields(limits::HeaderCount + 1, 1)));
    // One field: "X-0: " is 5 bytes.
    EXPECT_FALSE(headersTooLarge(fields(1, limits::HeaderField - 5)));
    // At HeaderField - 5 the field is exactly HeaderField bytes and passes; one byte more is
    // refused. So HeaderField is an inclusive maximum that counts the name, the colon, the space
    // and the value.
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
    // hostPart joins a host and a port, putting an IPv6 host in brackets so that its colons do not
    // run into the port.
    EXPECT_EQ(hostPart("::1", 80), "[::1]:80");
    EXPECT_EQ(hostPart("127.0.0.1", 80), "127.0.0.1:80");
}

// loggedTarget replaces the value of each parameter named t with *** and escapes the rest so that
// it fits on one log line. Names are matched more loosely than the service reads them: an
// upper-case T, percent or %u escapes, '+' around the name, and a name after a stray '=' or '?'.
// Names that merely contain t, such as tt and at, keep their values, and a bare t with no '=' has
// nothing to hide.
TEST(VideoServiceLog, TargetHidesTheTokenAndEscapesTheRest)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/get_video?video_id=abc&t=secret", "/get_video?video_id=abc&t=***"},
        {"/get_video?t=secret&video_id=abc&fault=cut", "/get_video?t=***&video_id=abc&fault=cut"},
        {"/get_video?t=a&t=b", "/get_video?t=***&t=***"},
        {"/get_video?%74=secret", "/get_video?%74=***"},
        {"/get_video?tt=keep&at=keep&t", "/get_video?tt=keep&at=keep&t"},
        // Names the service does not read as t, but that look like it, are hidden too.
        {"/get_video?T=secret", "/get_video?T=***"},
        {"/get_video?%u0074=secret&v=1", "/get_video?%u0074=***&v=1"},
        {"/get_video?=t=secret", "/get_video?=t=***"},
        {"/get_video??t=secret", "/get_video??t=***"},
        {"/get_video?x?t=secret&y=1", "/get_video?x?t=***&y=1"},
        {"/get_video?+t+=secret", "/get_video?+t+=***"},
        // The whole value the service reads is hidden, whatever it holds.
        {"/get_video?t=a?b=c", "/get_video?t=***"},
        {"/watch?v=a%0Ab", "/watch?v=a%0Ab"},
        {std::string("/watch?v=a\nb\x1b[31m"), "/watch?v=a%0Ab%1B[31m"},
        {"/a b", "/a%20b"},
        {"/\xc3\xa9\x7f", "/%C3%A9%7F"},
        {"/", "/"},
    };
    // The value is hidden up to the next '&', as the query reader takes it. A '%' already in the
    // target is kept as written. A newline, an escape, a space, DEL and bytes above 127 become %XX
    // in upper-case hex.
    for (const auto &[target, logged] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(loggedTarget(target), logged);
    }
}

TEST(VideoServiceLog, LongTargetsAreCutWithoutDeepRecursion)
{
    // An 8150-byte value is still replaced whole by ***, so cutting the line for length never
    // leaves part of the token in it.
    const std::string token(8150, 'a');
    EXPECT_EQ(loggedTarget("/get_video?video_id=x&t=" + token), "/get_video?video_id=x&t=***");

    // A megabyte-long target, on a thread with a 64 KiB stack: the work is a plain loop.
    const std::string huge = "/watch?v=" + std::string(1 << 20, '\x01');
    // Filled by the thread and read only after pthread_join.
    std::string logged;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    // Job carries pointers to the input and the output through the single void* argument of
    // pthread_create.
    struct Job
    {
        const std::string *target;
        std::string *result;
    } job {&huge, &logged};
    pthread_t thread;
    // A lambda with no captures converts to the plain function pointer that pthread_create needs.
    // If the work recursed once per byte, a 1 MiB target would overrun the 64 KiB stack and crash
    // the run.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void *argument) -> void * {
                      auto *j = static_cast<Job *>(argument);
                      *j->result = loggedTarget(*j->target);
                      return nullptr;
                  },
                  &job),
              0);
    // Joining makes the thread's write to logged visible before it is read below.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // Each '\x01' byte escapes to three characters, so the full form would be about 3 MiB. The
    // line keeps at most LoggedTarget bytes and ends with "...".
    EXPECT_LE(logged.size(), limits::LoggedTarget + 3);
    // The kept part is the front: "/watch?v=" and then the first escaped byte.
    EXPECT_EQ(logged.substr(0, 12), "/watch?v=%01");
    EXPECT_EQ(logged.substr(logged.size() - 3), "...");
}

// logLine writes "host:port method target status N bytes extra". It brackets an IPv6 host, writes
// "-" for an empty method or target and for status 0, hides the token, escapes control bytes in
// the method, and leaves off the extra field when it is empty.
TEST(VideoServiceLog, LineHoldsEveryField)
{
    EXPECT_EQ(logLine({"127.0.0.1", 40210, "GET", "/get_video?video_id=a&t=s", 200, 1234, "fault=cut"}),
              "127.0.0.1:40210 GET /get_video?video_id=a&t=*** 200 1234 bytes fault=cut\n");
    EXPECT_EQ(logLine({"::1", 5, "", "", 400, 0, ""}), "[::1]:5 - - 400 0 bytes\n");
    // A request that got no answer (cut before its head was complete).
    EXPECT_EQ(logLine({"127.0.0.2", 7, "", "/watch?v=a", 0, 0, ""}), "127.0.0.2:7 - /watch?v=a - 0 bytes\n");
    EXPECT_EQ(logLine({"127.0.0.1", 1, "G\nET", "/", 200, 0, ""}), "127.0.0.1:1 G%0AET / 200 0 bytes\n");
}

// The bytes a plan's parts add up to, with every file part counted at its length.
std::uint64_t partsLength(const BodyPlan &plan)
{
    std::uint64_t total = 0;
    for (const BodyPart &part : plan.parts) {
        // Text parts count their text's size; file parts count the length that the plan gives.
        const std::uint64_t length = part.kind == BodyPart::Kind::Text ? part.text.size() : part.length;
        // Returning at once keeps anything from being added to Unbounded, so an endless plan
        // compares equal to Unbounded.
        if (length == Unbounded)
            return Unbounded;
        total += length;
    }
    return total;
}

// One row of the video-plan table: the expected status, the framing, the extra headers, the
// announced length, the bytes the parts add up to, and how the answer ends.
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
    // An odd size. "cut" sends size / 2 = 5000 bytes and then cuts. "cut:20000" asks past the end,
    // so the whole file goes out but the answer still ends cut. "stall:7" sends 7 bytes and then
    // stalls. "partial" answers 206 with bytes 0 to 5000, which is 5001 bytes. ByHand rows carry
    // their own Content-Length headers, which may disagree with the body.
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
        // Dereferencing the parsed fault relies on every row naming a mode that parseFault
        // accepts.
        const BodyPlan plan = videoPlan(*parseFault(c.fault), size, 0);
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(plan.framing, c.framing);
        EXPECT_EQ(plan.headers, c.headers);
        // Rows with other framings leave announcedLength unchecked.
        if (plan.framing == Framing::Length) {
            EXPECT_EQ(plan.announcedLength, c.announced);
        }
        EXPECT_EQ(partsLength(plan), c.bodyBytes);
        EXPECT_EQ(plan.ending, c.ending);
    }
}

// An empty file is framed by its length like any other: the library announces "Content-Length: 0" for
// it (GetVideoGivesTheFileByteForByteWithItsLength shows it on the wire).
TEST(VideoServicePlans, AnEmptyFileIsFramedByItsLengthOfZero)
{
    // An empty file with no fault, or with a status fault, still goes out with length 0 and no
    // extra headers.
    for (const std::string fault : {"none", "status:300"}) {
        SCOPED_TRACE(fault);
        const BodyPlan plan = videoPlan(*parseFault(fault), 0, 0);
        EXPECT_EQ(plan.framing, Framing::Length);
        EXPECT_EQ(plan.announcedLength, 0u);
        EXPECT_TRUE(plan.headers.empty());
        EXPECT_EQ(partsLength(plan), 0u);
    }
    const BodyPlan partial = videoPlan(*parseFault("partial"), 0, 0);
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.headers, (std::vector<std::pair<std::string, std::string>> {{"Content-Range", "bytes */0"}}));
    EXPECT_EQ(partial.announcedLength, 0u);
}

TEST(VideoServicePlans, PageModesKeepTheValuesAtTheStart)
{
    // watchPageParts splits the page into a head and a body. The head holds the title and the
    // video_id and t values. Joined, the two equal watchPage, so page faults can grow the middle
    // while the values stay near the start.
    const WatchPage page = watchPageParts("0b7c40a90f51", "Clip", "T0KEN");
    EXPECT_EQ(page.text(), watchPage("0b7c40a90f51", "Clip", "T0KEN"));
    ASSERT_NE(page.head.find("<title>YouTube - Clip</title>"), std::string::npos);
    ASSERT_NE(page.head.find("\"video_id\": \"0b7c40a90f51\", \"t\": \"T0KEN\""), std::string::npos);
    const std::uint64_t size = page.text().size();

    // page-huge:5000000 announces and sends exactly 5,000,000 bytes: the head first, the body
    // last, and filler between them.
    const BodyPlan huge = pagePlan(*parseFault("page-huge:5000000"), page);
    EXPECT_EQ(huge.framing, Framing::Length);
    EXPECT_EQ(huge.announcedLength, 5000000u);
    EXPECT_EQ(partsLength(huge), 5000000u);
    EXPECT_EQ(huge.parts.front().text, page.head);
    EXPECT_EQ(huge.parts.back().text, page.body);

    // A page-huge size below the page's own size does not shrink the page: the whole page goes out
    // at its own length.
    const BodyPlan small = pagePlan(*parseFault("page-huge:10"), page);
    EXPECT_EQ(small.announcedLength, size);
    EXPECT_EQ(partsLength(small), size);

    // page-endless puts the head first, so a reader sees the values before the body runs on
    // without end.
    const BodyPlan endless = pagePlan(*parseFault("page-endless"), page);
    EXPECT_EQ(endless.framing, Framing::ByHand);
    EXPECT_EQ(endless.parts.front().text, page.head);
    EXPECT_EQ(partsLength(endless), Unbounded);

    // page-trickle sends the whole page at its true length, paced at TrickleBytesPerSecond, and
    // ends complete.
    const BodyPlan trickle = pagePlan(*parseFault("page-trickle"), page);
    EXPECT_EQ(trickle.framing, Framing::Length);
    EXPECT_EQ(trickle.announcedLength, size);
    EXPECT_EQ(trickle.rate, TrickleBytesPerSecond);
    EXPECT_EQ(trickle.ending, Ending::Complete);
}

// queryParameters takes the text after the first '?', splits it at '&', skips empty items, splits
// each item at its first '=', and decodes %XX and '+'. So "%74=%41%2b+b" gives t = "A+ b": %2b is
// a literal plus, while '+' itself becomes a space. Broken escapes stay as written, a second '?'
// stays in the name or value, and repeated names are all kept in order.
TEST(VideoServiceRequests, QueryParametersAreReadAsTheServiceTakesThem)
{
    struct Case
    {
        std::string target;
        std::vector<std::pair<std::string, std::string>> parameters;
    };
    const std::vector<Case> cases = {
        {"/get_video?video_id=ab&t=cd", {{"video_id", "ab"}, {"t", "cd"}}},
        {"/get_video", {}},
        {"/get_video?", {}},
        {"/x?a&&b=", {{"a", ""}, {"b", ""}}},
        {"/x?a=1=2", {{"a", "1=2"}}},
        {"/x?%74=%41%2b+b", {{"t", "A+ b"}}},
        {"/x?a=%zz%4", {{"a", "%zz%4"}}},
        {"/x??t=1", {{"?t", "1"}}},
        {"/x?a=b?c", {{"a", "b?c"}}},
        {"/x?T=1&t=2&t=3", {{"T", "1"}, {"t", "2"}, {"t", "3"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        std::vector<std::pair<std::string, std::string>> read;
        for (const QueryParameter &parameter : queryParameters(c.target))
            read.emplace_back(parameter.name, parameter.value);
        EXPECT_EQ(read, c.parameters);
    }
    // The first of a name counts; names are compared exactly.
    const std::vector<QueryParameter> parameters = queryParameters("/x?T=1&t=2&t=3");
    // "T" does not count as "t", and of the two t's the first one, "2", is taken.
    EXPECT_EQ(queryValue(parameters, "t"), std::optional<std::string>("2"));
    // A missing name gives nullopt, not an empty string.
    EXPECT_EQ(queryValue(parameters, "v"), std::nullopt);
}

TEST(VideoServiceRequests, RequestLineAndBodyAnnouncements)
{
    // Method, target, version and the two spaces: 3 + 1 + 10 + 1 + 8 = 23, with no line end
    // counted.
    EXPECT_EQ(requestLineLength("GET", "/watch?v=1", "HTTP/1.1"), 23u);
    // announcesBody is true for a non-zero Content-Length or any Transfer-Encoding, with field
    // names matched in any case. "Content-Length: 0" announces no body.
    const std::vector<std::pair<HeaderFields, bool>> cases = {
        {{}, false},
        {{{"Content-Length", "0"}}, false},
        {{{"Content-Length", "1"}}, true},
        {{{"content-length", "20000"}}, true},
        {{{"Transfer-Encoding", "chunked"}}, true},
        {{{"Host", "x"}, {"TRANSFER-ENCODING", "gzip"}}, true},
    };
    for (const auto &[headers, body] : cases)
        EXPECT_EQ(announcesBody(headers), body);
}

// One row of the range table. range is {first byte, length}, so "bytes=10-19" gives {10, 10}. It
// is checked only for Part.
struct RangeTableCase
{
    std::optional<std::string> header;
    std::uint64_t size;
    RangeAnswer::Kind kind;
    ByteRange range;
};

TEST(VideoServiceRanges, EachFormIsAnsweredAsHttpSays)
{
    using Kind = RangeAnswer::Kind;
    // An open end runs to the last byte, and an end past the file is clamped to it. "-N" takes the
    // last N bytes, or all of them when N passes the size. A start at or past the size, "-0", any
    // range of an empty file, or a start too large for 64 bits is Unsatisfiable. The unit may be
    // in any case, with spaces around the parts. Several ranges, a reversed range, bad numbers, a
    // space inside, or another unit are ignored, and the whole file is sent.
    const std::vector<RangeTableCase> cases = {
        {std::nullopt, 100, Kind::Whole, {}},
        {"bytes=0-", 100, Kind::Part, {0, 100}},
        {"bytes=10-", 100, Kind::Part, {10, 90}},
        {"bytes=99-", 100, Kind::Part, {99, 1}},
        {"bytes=100-", 100, Kind::Unsatisfiable, {}},
        {"bytes=0-0", 100, Kind::Part, {0, 1}},
        {"bytes=10-19", 100, Kind::Part, {10, 10}},
        {"bytes=10-99", 100, Kind::Part, {10, 90}},
        {"bytes=10-100", 100, Kind::Part, {10, 90}},
        {"bytes=10-18446744073709551615", 100, Kind::Part, {10, 90}},
        {"bytes=99999999999999999999999-", 100, Kind::Unsatisfiable, {}},
        {"bytes=-1", 100, Kind::Part, {99, 1}},
        {"bytes=-100", 100, Kind::Part, {0, 100}},
        {"bytes=-101", 100, Kind::Part, {0, 100}},
        {"bytes=-0", 100, Kind::Unsatisfiable, {}},
        {"bytes=0-", 0, Kind::Unsatisfiable, {}},
        {"bytes=-5", 0, Kind::Unsatisfiable, {}},
        {"BYTES=1-2", 100, Kind::Part, {1, 2}},
        {" bytes = 1-2 ", 100, Kind::Part, {1, 2}},
        {"bytes=1-2,4-5", 100, Kind::Whole, {}},
        {"bytes=1-2,", 100, Kind::Whole, {}},
        {"bytes=2-1", 100, Kind::Whole, {}},
        {"bytes=-", 100, Kind::Whole, {}},
        {"bytes=a-b", 100, Kind::Whole, {}},
        {"bytes=1", 100, Kind::Whole, {}},
        {"bytes=+1-2", 100, Kind::Whole, {}},
        {"bytes=1 -2", 100, Kind::Whole, {}},
        {"items=1-2", 100, Kind::Whole, {}},
        {"bytes", 100, Kind::Whole, {}},
        {"", 100, Kind::Whole, {}},
    };
    for (const RangeTableCase &c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)") + " of " + std::to_string(c.size));
        const RangeAnswer answer = answerRange(c.header, c.size);
        EXPECT_EQ(answer.kind, c.kind);
        if (c.kind == Kind::Part) {
            EXPECT_EQ(answer.range, c.range);
        }
    }
    // contentRange writes the last byte, not the length: {10, 10} of 100 becomes "bytes
    // 10-19/100".
    EXPECT_EQ(contentRange({10, 10}, 100), "bytes 10-19/100");
    // The unsatisfied form gives the size alone, with '*' in place of the range.
    EXPECT_EQ(unsatisfiedRange(100), "bytes */100");
}

TEST(VideoServiceRanges, IfRangeHoldsForTheSameVersionOnly)
{
    const std::string tag = "\"0123456789abcdef-64\"";
    const std::time_t modified = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    // Without If-Range the range stands. A tag holds only when, after outer spaces are trimmed, it
    // equals the file's tag exactly; a weak W/ tag or a tag cut short does not hold. A date holds
    // only when it names exactly the modified second, in any of the three HTTP date forms, so one
    // second later fails. Text that is neither a tag nor a date fails.
    EXPECT_TRUE(ifRangeHolds(std::nullopt, tag, modified));
    EXPECT_TRUE(ifRangeHolds(tag, tag, modified));
    EXPECT_TRUE(ifRangeHolds(" " + tag + " ", tag, modified));
    EXPECT_FALSE(ifRangeHolds("W/" + tag, tag, modified));
    EXPECT_FALSE(ifRangeHolds("\"other\"", tag, modified));
    EXPECT_FALSE(ifRangeHolds(tag.substr(0, tag.size() - 1), tag, modified));
    EXPECT_TRUE(ifRangeHolds(std::string("Sun, 06 Nov 1994 08:49:37 GMT"), tag, modified));
    EXPECT_TRUE(ifRangeHolds(std::string("Sunday, 06-Nov-94 08:49:37 GMT"), tag, modified));
    EXPECT_TRUE(ifRangeHolds(std::string("Sun Nov  6 08:49:37 1994"), tag, modified));
    EXPECT_FALSE(ifRangeHolds(std::string("Sun, 06 Nov 1994 08:49:38 GMT"), tag, modified));
    EXPECT_FALSE(ifRangeHolds(std::string("yesterday"), tag, modified));
    EXPECT_FALSE(ifRangeHolds(std::string(""), tag, modified));
}

TEST(VideoServiceRanges, TheEntityTagFollowsEveryPartOfTheVersion)
{
    // entityTag gives a strong tag: quoted, with no W/ prefix. It is the same each time for the
    // same version.
    const FileVersion version {1, 2, 3, 4, 5};
    const std::string tag = entityTag(version);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    EXPECT_EQ(tag.find("W/"), std::string::npos);
    EXPECT_EQ(tag, entityTag(version));
    // Each changed version differs from the first in exactly one of its five fields, and each must
    // give a different tag.
    for (FileVersion changed : {FileVersion {9, 2, 3, 4, 5}, FileVersion {1, 9, 3, 4, 5}, FileVersion {1, 2, 9, 4, 5},
                                FileVersion {1, 2, 3, 9, 5}, FileVersion {1, 2, 3, 4, 9}})
        EXPECT_NE(entityTag(changed), tag);
}

TEST(VideoServiceDates, HttpDatesAreWrittenAndReadInEveryForm)
{
    // httpDate writes the fixed GMT form. parseHttpDate reads it back and also reads the older
    // dashed and asctime forms. It refuses a missing zone, trailing space, a one-digit day, an
    // unknown month, hour 25 and day 32.
    EXPECT_EQ(http::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // Writing and then reading gives back the same second, at the epoch and at two later times.
    for (const std::time_t time : {std::time_t(0), std::time_t(784111777), std::time_t(1700000000)})
        EXPECT_EQ(http::parseHttpDate(http::httpDate(time)), time);
    EXPECT_EQ(http::parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), std::time_t(784111777));
    EXPECT_EQ(http::parseHttpDate("Sun Nov  6 08:49:37 1994"), std::time_t(784111777));
    for (const std::string bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT ",
                                  "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nvm 1994 08:49:37 GMT",
                                  "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 32 Nov 1994 08:49:37 GMT"})
        EXPECT_EQ(http::parseHttpDate(bad), std::nullopt) << bad;
}

TEST(VideoServiceAddresses, AddressesAreReadAndComparedByMachine)
{
    const http::Address two = http::Address::parse("127.0.0.2", 40000);
    EXPECT_EQ(two.host(), "127.0.0.2");
    EXPECT_EQ(two.port(), 40000);
    EXPECT_FALSE(two.isOwnLoopback());
    EXPECT_TRUE(http::Address::parse("127.0.0.1").isOwnLoopback());
    EXPECT_TRUE(http::Address::parse("::1").isOwnLoopback());
    EXPECT_TRUE(http::Address::parse("::ffff:127.0.0.1").isOwnLoopback());
    EXPECT_EQ(http::Address::parse("::ffff:127.0.0.2").host(), "127.0.0.2");
    EXPECT_TRUE(two.sameHost(http::Address::parse("127.0.0.2", 1)));
    EXPECT_FALSE(two.sameHost(http::Address::parse("127.0.0.3", 40000)));
    EXPECT_TRUE(http::Address::parse("not an address").empty());
}

TEST(VideoServiceAddresses, EachOtherAddressHasItsLimitAndThisMachineNone)
{
    // With a limit of 3, another address is admitted three times and refused the fourth, while a
    // different address keeps its own count. The machine's own loopback addresses are admitted
    // every time and never counted, so openFrom stays 0. Closing one of three takes the count from
    // 3 to 2, so one more is admitted before the limit holds again.
    AddressLimit limit(3);
    const http::Address other = http::Address::parse("127.0.0.2");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(limit.admit(other)) << i;
        limit.opened(other);
    }
    EXPECT_FALSE(limit.admit(other));
    EXPECT_TRUE(limit.admit(http::Address::parse("127.0.0.3"))) << "another address has its own limit";
    limit.opened(http::Address::parse("127.0.0.3"));
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(limit.admit(http::Address::parse("127.0.0.1")));
        limit.opened(http::Address::parse("127.0.0.1"));
        EXPECT_TRUE(limit.admit(http::Address::parse("::1")));
        limit.opened(http::Address::parse("::1"));
    }
    EXPECT_EQ(limit.openFrom(http::Address::parse("127.0.0.1")), 0u);
    limit.closed(other);
    EXPECT_EQ(limit.openFrom(other), 2u);
    EXPECT_TRUE(limit.admit(other));
    limit.opened(other);
    EXPECT_FALSE(limit.admit(other));
}

// Connections admitted at once on several threads hold their slots before they are opened: together
// they cannot pass the limit. A slot whose connection was never made is given back at its thread's next
// admission.
TEST(VideoServiceAddresses, SlotsAreHeldFromAdmissionOn)
{
    AddressLimit limit(2);
    const http::Address other = http::Address::parse("127.0.0.2");
    // Runs admit on a new thread, so the main thread's own held slot is not given back by it. The
    // join makes admitted safe to read afterwards.
    auto admittedOnAnotherThread = [&] {
        bool admitted = false;
        std::thread([&] { admitted = limit.admit(other); }).join();
        return admitted;
    };
    // admittedElsewhere makes sure the other thread holds its slot before this thread admits. open
    // keeps that slot held but unopened while the counts are checked.
    std::promise<void> admittedElsewhere;
    std::promise<void> open;
    std::thread elsewhere([&] {
        EXPECT_TRUE(limit.admit(other));
        admittedElsewhere.set_value();
        open.get_future().wait();
        limit.opened(other);
    });
    admittedElsewhere.get_future().wait();
    EXPECT_TRUE(limit.admit(other));
    // Two held slots, neither opened, already count as two.
    EXPECT_EQ(limit.openFrom(other), 2u);
    EXPECT_FALSE(admittedOnAnotherThread()) << "two held slots did not count";
    open.set_value();
    elsewhere.join();
    // Opening a held slot turns it into an open one rather than adding a third.
    EXPECT_EQ(limit.openFrom(other), 2u);
    // This thread's held slot was never opened: its next admission gives it back and takes another.
    EXPECT_TRUE(limit.admit(other));
    EXPECT_EQ(limit.openFrom(other), 2u);
    limit.opened(other);
    EXPECT_EQ(limit.openFrom(other), 2u) << "opening counted the held slot twice";
    EXPECT_FALSE(admittedOnAnotherThread());
    // Closing frees a slot, so a fresh thread is admitted again.
    limit.closed(other);
    EXPECT_TRUE(admittedOnAnotherThread());
}

// A handle that records its cut.
struct FakeConnection
{
    std::uintptr_t number;
    // The counter is shared, so any copy of the handle counts into the same number the test reads.
    std::shared_ptr<int> cuts = std::make_shared<int>(0);
    std::uintptr_t id() const { return number; }
    void cut() const { ++*cuts; }
};

TEST(VideoServiceHeadWatch, OnlyHeadsThatDidNotComeInTimeAreCut)
{
    using Clock = std::chrono::steady_clock;
    // With a 10 s head limit, a connection is cut when its head is still incomplete 10 s after it
    // opened. At 9 s no connection qualifies. At exactly 10 s the one opened at start is cut, the
    // one whose head completed is kept, and the one opened 5 s later waits until 15 s. sweep
    // returns the addresses of the connections it cut and cuts each one only once.
    OpenConnections<FakeConnection> open(10s);
    const Clock::time_point start = Clock::now();
    const FakeConnection late {1}, answered {2}, young {3};
    const http::Address client = http::Address::parse("127.0.0.2", 5);
    open.opened(late, client, start);
    open.opened(answered, client, start);
    open.opened(young, client, start + 5s);
    open.headComplete(answered);
    EXPECT_TRUE(open.sweep(start + 9s).empty());
    const std::vector<http::Address> cut = open.sweep(start + 10s);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.front().host(), "127.0.0.2");
    EXPECT_EQ(*late.cuts, 1);
    EXPECT_EQ(*answered.cuts, 0);
    EXPECT_EQ(*young.cuts, 0);
    EXPECT_TRUE(open.sweep(start + 11s).empty()) << "a connection was cut twice";
    EXPECT_EQ(open.sweep(start + 15s).size(), 1u);
    EXPECT_EQ(*young.cuts, 1);

    // closed gives the connection's address the first time and nothing after that. size counts the
    // two still open, including the one that was cut but not yet closed.
    EXPECT_EQ(open.closed(late)->host(), "127.0.0.2");
    EXPECT_FALSE(open.closed(late)) << "closed twice";
    EXPECT_EQ(open.size(), 2u);
}

TEST(VideoServiceWakeups, EachWakeRunsAtItsTimeAndAllRunAtTheEnd)
{
    using Clock = Wakeups::Clock;
    std::atomic<int> ticks {0};
    // Each callback given to at runs no earlier than its time, waiting counts those not yet run,
    // and wakeAll runs all the waiting ones. After wakeAll, a new wake-up runs before at returns,
    // as the plain bool read right after it shows. The constructor's callback must have run at
    // least once by finish.
    Wakeups wakeups([&](Clock::time_point) { ++ticks; }, 20ms);
    std::promise<Clock::time_point> soonRan;
    const Clock::time_point asked = Clock::now();
    // The promise hands back the time the first wake-up ran, so the test waits for it without
    // sleeping.
    wakeups.at(asked + 100ms, [&] { soonRan.set_value(Clock::now()); });
    std::atomic<bool> laterRan {false};
    // Ten minutes away, so it can only run through wakeAll.
    wakeups.at(asked + 10min, [&] { laterRan = true; });
    const Clock::time_point ran = soonRan.get_future().get();
    EXPECT_GE(ran, asked + 100ms) << "a wake-up ran early";
    EXPECT_FALSE(laterRan.load());
    EXPECT_EQ(wakeups.waiting(), 1u);

    wakeups.wakeAll();
    EXPECT_TRUE(laterRan.load()) << "a waiting wake-up was not run at the end";
    bool atOnce = false;
    wakeups.at(Clock::now() + 10min, [&] { atOnce = true; });
    EXPECT_TRUE(atOnce) << "a wake-up asked for after the end waited";
    EXPECT_EQ(wakeups.waiting(), 0u);
    wakeups.finish();
    EXPECT_GT(ticks.load(), 0);
}

TEST(VideoServiceLog, RefusalsBeyondTheirRateAreCountedAndTold)
{
    using Clock = RefusalThrottle::Clock;
    // Three refusals are written per one-second window and the rest are counted. A count is told
    // once: either by the first written refusal of a later window, as leftOut, or by flush after
    // the window has ended. Traced: ten refusals in the first 10 ms write 3 and leave out 7. The
    // refusal at 1100 ms writes and tells the 7. Five more at 1200 ms write 2 and leave out 3,
    // which flush returns at 2200 ms. flushAll then tells 2 of the 4 at 3001 ms without waiting
    // for the window to end.
    RefusalThrottle throttle(3, 1s);
    const Clock::time_point start = Clock::now();
    int written = 0;
    for (int i = 0; i < 10; ++i) {
        const RefusalThrottle::Verdict verdict = throttle.take(start + std::chrono::milliseconds(i));
        // Within the first window no earlier count exists to tell.
        EXPECT_EQ(verdict.leftOut, 0u);
        written += verdict.write ? 1 : 0;
    }
    EXPECT_EQ(written, 3);
    EXPECT_EQ(throttle.flush(start + 500ms), 0u) << "told before the window ended";
    // The first refusal of the next window tells the seven left out.
    const RefusalThrottle::Verdict next = throttle.take(start + 1100ms);
    EXPECT_TRUE(next.write);
    EXPECT_EQ(next.leftOut, 7u);
    for (int i = 0; i < 5; ++i)
        throttle.take(start + 1200ms);
    EXPECT_EQ(throttle.flush(start + 2200ms), 3u);
    EXPECT_EQ(throttle.flush(start + 3000ms), 0u);
    throttle.take(start + 3000ms);
    for (int i = 0; i < 4; ++i)
        throttle.take(start + 3001ms);
    EXPECT_EQ(throttle.flushAll(), 2u);
}

// A clock for planned bodies: the time is set by the test, and each pause is recorded.
class TestClock final : public BodyClock
{
public:
    bool stopping() const override { return m_stopping; }
    Clock::time_point now() const override { return m_now; }
    // Pauses are recorded as due times and return at once, so paced bodies run without waiting and
    // the test moves m_now itself. The connection argument is not used.
    void pauseUntil(http::Connection, Clock::time_point due) override { pauses.push_back(due); }

    bool m_stopping = false;
    // Tests compare pauses with m_now, never with this starting value.
    Clock::time_point m_now = Clock::time_point() + 1h;
    std::vector<Clock::time_point> pauses;
};

// Reads the body piece by piece, starting each read at the number of bytes got so far, until a
// read returns zero or less. last keeps that final return, so the caller can tell a pause (0) from
// End or Cut.
std::string readAll(PlannedBody &body, std::size_t piece, std::ptrdiff_t &last)
{
    std::string got;
    std::vector<char> buffer(piece);
    while ((last = body.read(got.size(), buffer.data(), buffer.size())) > 0)
        got.append(buffer.data(), static_cast<std::size_t>(last));
    return got;
}

TEST(VideoServiceBodies, APacedBodyPausesItsConnectionUntilEachPieceIsDue)
{
    TestClock clock;
    const WatchPage page = watchPageParts("id", "Title", "token");
    BodyPlan plan = pagePlan(Fault {}, page);
    plan.rate = 40; // two bytes a piece, twenty pieces a second
    PlannedBody body(plan, std::nullopt, http::Connection(nullptr), BodySettings {}, clock);
    std::vector<char> buffer(100);
    std::string got;
    // The first piece is due at once and holds two bytes, even though the buffer has room for 100.
    ASSERT_EQ(body.read(0, buffer.data(), buffer.size()), 2);
    got.append(buffer.data(), 2);
    // The next piece is due 50 ms after the start: the connection is paused until then.
    EXPECT_EQ(body.read(2, buffer.data(), buffer.size()), 0);
    ASSERT_EQ(clock.pauses.size(), 1u);
    EXPECT_EQ(clock.pauses.back() - clock.m_now, 50ms);
    // Moving the clock to the due time lets the next piece through.
    clock.m_now += 50ms;
    ASSERT_EQ(body.read(2, buffer.data(), buffer.size()), 2);
    got.append(buffer.data(), 2);
    // The pieces are the page's bytes, in order.
    EXPECT_EQ(got, page.text().substr(0, 4));
    // At a stop the body ends.
    clock.m_stopping = true;
    EXPECT_EQ(body.read(4, buffer.data(), buffer.size()), http::BodySource::Cut);
}

TEST(VideoServiceBodies, EndingsEndAsPlanned)
{
    const WatchPage page = watchPageParts("id", "Title", "token");
    {
        TestClock clock;
        PlannedBody body(pagePlan(Fault {}, page), std::nullopt, http::Connection(nullptr), BodySettings {}, clock);
        std::ptrdiff_t last = 0;
        // A complete plan gives the whole page and then End, with no pause.
        EXPECT_EQ(readAll(body, 100, last), page.text());
        EXPECT_EQ(last, http::BodySource::End);
        EXPECT_TRUE(clock.pauses.empty());
    }
    {
        // A stall pauses once for its limit, then cuts.
        TestClock clock;
        BodyPlan plan = pagePlan(Fault {}, page);
        plan.ending = Ending::Stall;
        // BodySettings {7s} sets the limit that the stall pauses for.
        PlannedBody body(plan, std::nullopt, http::Connection(nullptr), BodySettings {7s}, clock);
        std::ptrdiff_t last = 0;
        EXPECT_EQ(readAll(body, 100, last), page.text());
        // After the page, the stall returns 0 and pauses once for 7 s; the read after that cuts.
        EXPECT_EQ(last, 0);
        ASSERT_EQ(clock.pauses.size(), 1u);
        EXPECT_EQ(clock.pauses.back() - clock.m_now, 7s);
        EXPECT_EQ(body.read(page.text().size(), nullptr, 0), http::BodySource::Cut);
    }
    {
        // A file part without its file (or a file that ends early) cuts the answer.
        TestClock clock;
        // The plan's file part has no file, so the first read cuts instead of giving bytes.
        PlannedBody body(filePlan(200, {0, 10}, 0), std::nullopt, http::Connection(nullptr), BodySettings {}, clock);
        char buffer[16];
        EXPECT_EQ(body.read(0, buffer, sizeof buffer), http::BodySource::Cut);
    }
}

// entityTagListHolds checks a list against the tag. Compared strongly, a W/ entry never matches;
// compared weakly, it does. "*" matches either way. Commas inside quotes do not split entries. An
// unquoted entry is not a tag. An empty list or bare commas match nothing.
TEST(VideoServiceConditions, EntityTagListsAreComparedStronglyOrWeakly)
{
    const std::string tag = "\"0123456789abcdef-10\"";
    struct Case
    {
        std::string list;
        bool strong;
        bool weak;
    };
    const std::vector<Case> cases = {
        {tag, true, true},
        {"W/" + tag, false, true},
        {"*", true, true},
        {" * ", true, true},
        {"\"other\"", false, false},
        {"\"other\", " + tag, true, true},
        {"\"a,b\"," + tag + " ", true, true},
        {"\"a," + tag.substr(1), false, false}, // one quoted string holding the tag's text
        {"0123456789abcdef-10", false, false}, // no quotes: no tag
        {"", false, false},
        {",,", false, false},
        {"W/\"other\", W/" + tag, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(entityTagListHolds(c.list, tag, true), c.strong);
        EXPECT_EQ(entityTagListHolds(c.list, tag, false), c.weak);
    }
}

TEST(VideoServiceConditions, PreconditionsInTheirOrder)
{
    const std::string tag = "\"t-1\"";
    const std::time_t modified = 1'000'000'000;
    const std::string date = http::httpDate(modified);
    // One second before the file's time, so a check against it sees the file as changed since
    // then.
    const std::string before = http::httpDate(modified - 1);
    const Validators validators {tag, modified};
    using P = Precondition;
    struct Case
    {
        std::string name;
        // The fields are, in order, If-Match, If-Unmodified-Since, If-None-Match and
        // If-Modified-Since, as the case names show.
        ConditionFields fields;
        bool getOrHead;
        Precondition expected;
    };
    // If-Match comes first, and a failed match gives Failed. If-Unmodified-Since is read only when
    // If-Match is absent, and is ignored when it holds no date. If-None-Match comes next: a match
    // gives NotModified for GET or HEAD and Failed otherwise. If-Modified-Since is read only when
    // If-None-Match is absent, and only for GET or HEAD. So a failed If-Match gives Failed even
    // when If-None-Match would give NotModified.
    const std::vector<Case> cases = {
        {"none", {}, true, P::Proceed},
        {"If-Match holds", {tag, {}, {}, {}}, true, P::Proceed},
        {"If-Match fails", {"\"x\"", {}, {}, {}}, true, P::Failed},
        {"If-Unmodified-Since holds", {{}, date, {}, {}}, true, P::Proceed},
        {"If-Unmodified-Since fails", {{}, before, {}, {}}, true, P::Failed},
        {"If-Unmodified-Since no date", {{}, "soon", {}, {}}, true, P::Proceed},
        {"If-Match wins over If-Unmodified-Since", {tag, before, {}, {}}, true, P::Proceed},
        {"If-None-Match holds", {{}, {}, tag, {}}, true, P::NotModified},
        {"If-None-Match holds, not GET", {{}, {}, tag, {}}, false, P::Failed},
        {"If-None-Match does not", {{}, {}, "\"x\"", {}}, true, P::Proceed},
        {"If-Modified-Since not since", {{}, {}, {}, date}, true, P::NotModified},
        {"If-Modified-Since since", {{}, {}, {}, before}, true, P::Proceed},
        {"If-Modified-Since, not GET", {{}, {}, {}, date}, false, P::Proceed},
        {"If-None-Match wins over If-Modified-Since", {{}, {}, "\"x\"", date}, true, P::Proceed},
        {"412 before 304", {"\"x\"", {}, tag, {}}, true, P::Failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluatePreconditions(c.fields, validators, c.getOrHead), c.expected);
    }
}

TEST(VideoServiceConditions, IfRangeByADateNeedsAStrongDate)
{
    const std::time_t modified = 1'000'000'000;
    const std::string date = http::httpDate(modified);
    // With the last argument false, a date does not hold even when it equals the modified time. A
    // tag is compared the same way either way.
    EXPECT_TRUE(ifRangeHolds(date, "\"t\"", modified, true));
    EXPECT_FALSE(ifRangeHolds(date, "\"t\"", modified, false));
    EXPECT_TRUE(ifRangeHolds("\"t\"", "\"t\"", modified, false)) << "a tag is strong whatever the date";
}

TEST(VideoServiceRequestParts, AbsoluteTargetsGiveTheirAuthorityAndPath)
{
    struct Case
    {
        std::string target;
        bool absolute;
        std::string authority;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8780/watch?v=a", true, "127.0.0.1:8780", "/watch"},
        {"HTTP://host/get_video", true, "host", "/get_video"},
        {"https://[::1]:80/", true, "[::1]:80", "/"},
        {"http://host", true, "host", "/"},
        {"http://host?x=1", true, "host", "/"},
        {"http:///watch", false, "", ""},
        {"/watch?v=http://x/", false, "", ""},
        {"ftp://host/watch", false, "", ""},
        {"*", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const std::optional<AbsoluteTarget> target = absoluteTarget(c.target);
        ASSERT_EQ(target.has_value(), c.absolute);
        if (target) {
            EXPECT_EQ(target->authority, c.authority);
            EXPECT_EQ(target->path, c.path);
        }
    }
}

TEST(VideoServiceRequestParts, ControlCharactersInFieldValues)
{
    const std::string nul("a\0b", 3);
    // NUL, other bytes below 32 including CR, and DEL count as control characters in any value.
    // Tab, space and bytes above 127 do not, and an empty block holds none.
    EXPECT_TRUE(holdsControlCharacter({{"Range", nul}}));
    EXPECT_TRUE(holdsControlCharacter({{"A", "ok"}, {"B", "x\x01"}}));
    EXPECT_TRUE(holdsControlCharacter({{"A", "\x7f"}}));
    EXPECT_TRUE(holdsControlCharacter({{"A", "\r"}}));
    EXPECT_FALSE(holdsControlCharacter({{"A", "a\tb c"}, {"B", "caf\xc3\xa9"}}));
    EXPECT_FALSE(holdsControlCharacter({}));
}

TEST(VideoServiceOptions, BindTakesAnIpv6AddressInBrackets)
{
    // --bind takes an IPv6 address with or without brackets and stores it bare. Empty brackets are
    // refused. hostPart adds the brackets back for host:port.
    EXPECT_EQ(parseOptions({"--library", "/v", "--bind", "[::1]"}).config.bindAddress, "::1");
    EXPECT_EQ(parseOptions({"--library", "/v", "--bind=[fe80::1]"}).config.bindAddress, "fe80::1");
    EXPECT_EQ(parseOptions({"--library", "/v", "--bind", "::1"}).config.bindAddress, "::1");
    EXPECT_EQ(parseOptions({"--library", "/v", "--bind", "[]"}).action, ParsedOptions::Action::Fail);
    EXPECT_EQ(hostPart(parseOptions({"--library", "/v", "--bind", "[::1]"}).config.bindAddress, 80), "[::1]:80");
}

TEST(VideoServiceOptions, SendTimeout)
{
    // --send-timeout is in seconds and defaults to 60. The values 0, a negative number, a
    // non-number and 3601 are refused.
    EXPECT_EQ(parseOptions({"--library", "/v"}).config.sendTimeout, 60s);
    EXPECT_EQ(parseOptions({"--library", "/v", "--send-timeout", "5"}).config.sendTimeout, 5s);
    for (const std::string bad : {"0", "-1", "x", "3601"})
        EXPECT_EQ(parseOptions({"--library", "/v", "--send-timeout", bad}).action, ParsedOptions::Action::Fail) << bad;
}

TEST(VideoServiceLogLine, ACutAnswerSaysSoWithItsReason)
{
    // A cut answer's line replaces the plain byte count with "cut after N of M bytes: reason" when
    // the announced length is known, and with "cut after N bytes: reason" when it is not.
    LogEntry entry {"127.0.0.1", 5, "GET", "/get_video?video_id=a&t=s", 200, 1000, ""};
    entry.cut = "file shrank";
    entry.announcedBytes = 8388608;
    EXPECT_EQ(logLine(entry), "127.0.0.1:5 GET /get_video?video_id=a&t=*** 200 cut after 1000 of 8388608 bytes: "
                              "file shrank\n");
    entry.announcedBytes.reset();
    entry.cut = "client gone";
    EXPECT_EQ(logLine(entry), "127.0.0.1:5 GET /get_video?video_id=a&t=*** 200 cut after 1000 bytes: client gone\n");
}

// A folder of the test's own, removed at the end.
struct OwnFolder
{
    OwnFolder()
    {
        // mkdtemp replaces the six X's in place, so the string's own buffer is passed. A null
        // result becomes an exception, so no test runs without its folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "videoservice-parts-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~OwnFolder()
    {
        // The error_code form keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// The folder is listed once, and again only when a name in it changes.
TEST(VideoServiceLibrary, TheFolderIsListedOnlyWhenItChanges)
{
    OwnFolder folder;
    for (int i = 0; i < 50; ++i)
        std::ofstream(folder.path / ("v" + std::to_string(i) + ".flv")) << "x";
    // listings counts how often the folder has been read.
    const Library library(folder.path, {});
    ASSERT_EQ(library.videos().size(), 50u);
    const std::string id = Library::idFor("v7.flv");
    // Two hundred lookups in an unchanged folder must not list it again.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(library.find(id));
    EXPECT_EQ(library.listings(), 1u) << "an unchanged folder was listed again";
    // Writing into a video changes no name.
    std::ofstream(folder.path / "v3.flv", std::ios::app) << "more";
    EXPECT_EQ(library.videos().size(), 50u);

    // A new name is seen at the next lookup, and a removal or a rename is seen the same way.
    std::ofstream(folder.path / "new.flv") << "x";
    EXPECT_TRUE(library.find(Library::idFor("new.flv"))) << "a video added was not seen at the next lookup";
    std::filesystem::remove(folder.path / "v7.flv");
    EXPECT_FALSE(library.find(id)) << "a video removed was still found";
    std::filesystem::rename(folder.path / "v8.flv", folder.path / "w8.flv");
    EXPECT_TRUE(library.find(Library::idFor("w8.flv")));
    EXPECT_FALSE(library.find(Library::idFor("v8.flv")));
    const std::size_t listed = library.listings();
    // Once the changes have been seen, lookups stop listing the folder again.
    for (int i = 0; i < 100; ++i)
        library.find(id);
    EXPECT_EQ(library.listings(), listed);
}

// A handle whose send queue and acknowledged bytes the test sets.
struct FakeSender
{
    struct SendProgress
    {
        std::uint64_t acknowledged = 0;
        std::uint64_t queued = 0;
    };
    std::uintptr_t number;
    // progress is shared, so the test can change what the handle reports after OpenConnections
    // holds it.
    std::shared_ptr<SendProgress> progress = std::make_shared<SendProgress>();
    std::shared_ptr<int> cuts = std::make_shared<int>(0);
    std::uintptr_t id() const { return number; }
    void cut() const { ++*cuts; }
    SendProgress sendProgress() const { return *progress; }
};

TEST(VideoServiceSendWatch, AnAnswerIsCutOnlyAfterTheLimitWithoutProgress)
{
    using Clock = std::chrono::steady_clock;
    // With a 60 s limit, an answer is cut only when the client has taken nothing for 60 s while
    // bytes wait in its send queue. stuck has 4 MiB queued and nothing acknowledged, so it is cut
    // at 60 s with NoProgress. slow gains 4 KiB each second up to 59 s and is kept. paused has
    // nothing queued, so the service is the one waiting, and it is not cut.
    OpenConnections<FakeSender> open(10s);
    const Clock::time_point start = Clock::now();
    const FakeSender slow {1}, stuck {2}, paused {3};
    const http::Address client = http::Address::parse("127.0.0.2", 5);
    for (const FakeSender &sender : {slow, stuck, paused}) {
        open.opened(sender, client, start);
        open.headComplete(sender);
        // Each answer starts at start with no file, after its head is complete.
        open.answering(sender, start, std::nullopt);
    }
    *slow.progress = {0, 4 << 20};
    *stuck.progress = {0, 4 << 20};
    *paused.progress = {1000, 0}; // all sent was taken: the service is the one waiting
    for (int second = 1; second <= 59; ++second) {
        slow.progress->acknowledged += 4096; // 4 KiB a second, with a long queue
        ASSERT_TRUE(open.sweepAnswers(start + std::chrono::seconds(second), 60s).empty()) << second;
    }
    const auto cut = open.sweepAnswers(start + 60s, 60s);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.front().second, CutReason::NoProgress);
    EXPECT_EQ(*stuck.cuts, 1);
    EXPECT_EQ(*slow.cuts, 0) << "a client that kept reading was cut";
    EXPECT_EQ(*paused.cuts, 0);
    // The slow client stopped reading at 59 s: 60 s on, it is cut too, and the stuck one not again.
    const auto later = open.sweepAnswers(start + 119s, 60s);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(*slow.cuts, 1);
    EXPECT_EQ(*stuck.cuts, 1) << "cut twice";
    // answerEnded returns the reason recorded by the sweep. paused, ended with true as its second
    // argument, has none. Once slow's reason has been returned, a further call gives ClientGone,
    // or Stopping when the third argument is true.
    EXPECT_EQ(open.answerEnded(stuck.id(), false, false), CutReason::NoProgress);
    EXPECT_EQ(open.answerEnded(paused.id(), true, false), std::nullopt);
    EXPECT_EQ(open.answerEnded(slow.id(), false, false), CutReason::NoProgress);
    EXPECT_EQ(open.answerEnded(slow.id(), false, false), CutReason::ClientGone);
    EXPECT_EQ(open.answerEnded(slow.id(), false, true), CutReason::Stopping);
}

TEST(VideoServiceSendWatch, AFileThatShrankEndsItsAnswerOnceAllSentWasTaken)
{
    using Clock = std::chrono::steady_clock;
    OwnFolder folder;
    const std::filesystem::path path = folder.path / "clip.flv";
    // The file holds 10000 bytes when the answer starts.
    std::ofstream(path) << std::string(10000, 'x');
    OpenConnections<FakeSender> open(10s);
    const Clock::time_point start = Clock::now();
    const FakeSender sender {1};
    open.opened(sender, http::Address::parse("127.0.0.2", 5), start);
    open.headComplete(sender);
    // SentFile pairs an open descriptor of the file with its length when the answer began, 10000.
    open.answering(sender, start,
                   OpenConnections<FakeSender>::SentFile {posix::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
                                                          10000});
    *sender.progress = {100, 0};
    // Before the file shrinks, the answer is kept.
    EXPECT_TRUE(open.sweepAnswers(start + 1s, 60s).empty());
    std::filesystem::resize_file(path, 5000);
    *sender.progress = {200, 3000}; // bytes still on their way to the client
    EXPECT_TRUE(open.sweepAnswers(start + 2s, 60s).empty());
    *sender.progress = {5200, 0};
    const auto cut = open.sweepAnswers(start + 3s, 60s);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.front().second, CutReason::FileShrank);
    EXPECT_EQ(*sender.cuts, 1);
    EXPECT_EQ(open.answerEnded(sender.id(), false, false), CutReason::FileShrank);
}

} // namespace
