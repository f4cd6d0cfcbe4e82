// The local video service, run as the built executable and spoken to over 127.0.0.1.

#include "VideoServiceHarness.h"

#include <gtest/gtest.h>

namespace {

using namespace videoservice_test;
using namespace std::chrono_literals;

struct LibraryFile
{
    std::string name;
    std::string title;
    std::size_t size;
};

// Four files covering a 200 KiB clip, a small one, a one-byte file and an empty one. Each title is
// the name without its final ".flv", so "two.dots.flv" keeps its inner dot as "two.dots". The
// titles are the keys SetUp expects in the index map, and seeds are handed out in this order, so
// reordering the rows changes every file's bytes.
const std::vector<LibraryFile> LibraryFiles = {
    {"Clip one.flv", "Clip one", 200 * 1024},
    {"small.flv", "small", 3000},
    {"two.dots.flv", "two.dots", 1},
    {"empty.flv", "empty", 0},
};

// One library folder and one running service for the tests that need no special flags.
class VideoServiceTest : public ::testing::Test
{
protected:
    // Runs once before the suite. All files, the subfolder and the outside file are written before
    // the service is launched on that library.
    static void SetUpTestSuite()
    {
        s_root = new TempFolder;
        fs::create_directory(library());
        // A subfolder inside the library; IndexListsEveryVideoWithItsWatchAddress checks that it
        // is not listed as a video.
        fs::create_directory(library() / "folder");
        // Each file gets its own seed (1, 2, 3, 4 in table order), so no two files share content.
        unsigned seed = 1;
        for (const LibraryFile &file : LibraryFiles) {
            writeFile(library() / file.name, randomBytes(file.size, seed++));
            // Changed long enough ago that its date names this version alone (If-Range by date).
            fs::last_write_time(library() / file.name, fs::file_time_type::clock::now() - 1h);
        }
        // A file beside the library rather than in it; OddIdsAreJustUnknown checks that its text
        // never comes back for path-like ids.
        writeFile(s_root->path() / "secret.flv", "outside the library");
        // Port 0 lets the service pick a free port, read back through port(). --allow-faults makes
        // the fault= parameters in the fault tests take effect, as
        // WithoutAllowFaultsEveryFaultIsIgnored contrasts.
        s_service = new ServiceProcess({"--port", "0", "--library", library().string(), "--allow-faults"});
    }

    // Stops the service before removing the folder it serves from, then resets both pointers to
    // null.
    static void TearDownTestSuite()
    {
        delete s_service;
        delete s_root;
        s_service = nullptr;
        s_root = nullptr;
    }

    // Runs before each test. It checks that the executable exists and the shared service came up,
    // maps every title to its watch address from the index, and takes the token from the watch
    // page of "small". A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(serviceExecutable())) << serviceExecutable();
        ASSERT_TRUE(s_service->started());
        m_addresses = indexAddresses(port());
        // One entry per library file; the subfolder must not add one.
        ASSERT_EQ(m_addresses.size(), LibraryFiles.size());
        // One service run uses the same t for every video
        // (WatchPageHoldsTheThreeValuesTheResolverReads expects each page's t to equal this one),
        // so one page is enough.
        m_token = fetchWatchPage(port(), "/watch?v=" + idOf("small")).t;
        ASSERT_FALSE(m_token.empty());
    }

    static fs::path library() { return s_root->path() / "library"; }
    static int port() { return s_service->port(); }
    // Throws std::out_of_range for a title the index did not list; the id is the one idIn takes
    // from that title's watch address.
    std::string idOf(const std::string &title) const { return idIn(m_addresses.at(title)); }
    // extra is appended unchanged, so callers pass it starting with '&', e.g. "&fault=cut".
    std::string videoTarget(const std::string &id, const std::string &extra = {}) const
    {
        return "/get_video?video_id=" + id + "&t=" + m_token + extra;
    }
    static std::string contentOf(const std::string &name) { return readFile(library() / name); }

    // Owns the temporary folder for the whole suite; created in SetUpTestSuite, deleted in
    // TearDownTestSuite.
    static TempFolder *s_root;
    static ServiceProcess *s_service;
    // Title, as shown in the index, to the full watch address; filled anew for each test.
    std::map<std::string, std::string> m_addresses;
    // The token t valid for every video on the shared service run.
    std::string m_token;
};

TempFolder *VideoServiceTest::s_root = nullptr;
ServiceProcess *VideoServiceTest::s_service = nullptr;

// Every library video's page must give back its own title and id and the run-wide token, including
// the one-byte and empty files.
TEST_F(VideoServiceTest, WatchPageHoldsTheThreeValuesTheResolverReads)
{
    for (const LibraryFile &file : LibraryFiles) {
        SCOPED_TRACE(file.name);
        const std::string id = idOf(file.title);
        const WatchValues values = fetchWatchPage(port(), "/watch?v=" + id);
        EXPECT_EQ(values.status, 200);
        EXPECT_EQ(values.title, file.title);
        EXPECT_EQ(values.videoId, id);
        EXPECT_EQ(values.t, m_token);
    }
}

// The whole body must match the file, including the one-byte and empty files, whose Content-Length
// must be "1" and "0"; every answer closes its connection.
TEST_F(VideoServiceTest, GetVideoGivesTheFileByteForByteWithItsLength)
{
    for (const LibraryFile &file : LibraryFiles) {
        SCOPED_TRACE(file.name);
        const HttpAnswer answer = httpGet(port(), videoTarget(idOf(file.title)));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Length"), std::to_string(file.size));
        EXPECT_EQ(answer.header("Content-Type"), "video/x-flv");
        EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(answer.header("Connection"), "close");
        EXPECT_TRUE(answer.body == contentOf(file.name)) << "body differs from the file";
    }
}

// Each near miss of the token must be refused with 403 and carry none of the clip's bytes; only
// the exact token gets 200.
TEST_F(VideoServiceTest, WrongOrMissingTokenIsForbidden)
{
    const std::string id = idOf("Clip one");
    std::string changedLast = m_token;
    // Flips the last character between '0' and '1', so the token differs in exactly one position
    // whatever it ends with.
    changedLast.back() = changedLast.back() == '0' ? '1' : '0';
    std::string upper = m_token;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Covers a missing t, an empty one, a wrong value, one extra character, the last character
    // changed, the first one dropped, a suffix after a dot, a value starting with a dot, and
    // finally the exact token.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/get_video?video_id=" + id, 403},
        {"/get_video?video_id=" + id + "&t=", 403},
        {"/get_video?video_id=" + id + "&t=x", 403},
        {"/get_video?video_id=" + id + "&t=" + m_token + "0", 403},
        {"/get_video?video_id=" + id + "&t=" + changedLast, 403},
        {"/get_video?video_id=" + id + "&t=" + m_token.substr(1), 403},
        {"/get_video?video_id=" + id + "&t=" + m_token + ".bogus", 403},
        {"/get_video?video_id=" + id + "&t=." + "cut", 403},
        {"/get_video?video_id=" + id + "&t=" + m_token, 200},
    };
    // Checked only when upper-casing changes the token; a token without letters would stay the
    // same and must not be refused.
    if (upper != m_token) {
        EXPECT_EQ(rawGet(port(), "/get_video?video_id=" + id + "&t=" + upper).head.substr(0, 12),
                  "HTTP/1.1 403");
    }
    for (const auto &[target, status] : cases) {
        SCOPED_TRACE(target);
        const HttpAnswer answer = httpGet(port(), target);
        EXPECT_EQ(answer.status, status);
        // For refusals the body must not contain the clip's first 64 bytes, so no part of the file
        // is sent.
        if (status == 403) {
            EXPECT_EQ(answer.body.find(contentOf("Clip one.flv").substr(0, 64)), std::string::npos);
        }
    }
}

// Path-like, encoded, partial and name-based ids must each give 404 on both the watch page and the
// video, and the video body must never contain the outside file's text.
TEST_F(VideoServiceTest, OddIdsAreJustUnknown)
{
    const std::string id = idOf("small");
    // Besides traversal and encoded forms, the list holds the real id with a trailing slash, with
    // an extra character and with its first character dropped, so only the exact id is known.
    const std::vector<std::string> ids = {
        "../secret.flv",
        "..%2Fsecret.flv",
        "../secret",
        "%2E%2E%2Fsecret.flv",
        "/etc/passwd",
        "..",
        ".",
        "%00",
        "small.flv",
        "small",
        "Clip%20one.flv",
        id + "/",
        id + "x",
        id.substr(1),
        "*",
        id + "%00",
    };
    for (const std::string &odd : ids) {
        SCOPED_TRACE(odd);
        const RawReply watch = rawGet(port(), "/watch?v=" + odd);
        EXPECT_EQ(watch.head.substr(0, 12), "HTTP/1.1 404");
        const RawReply video = rawGet(port(), videoTarget(odd));
        EXPECT_EQ(video.head.substr(0, 12), "HTTP/1.1 404");
        EXPECT_EQ(video.body.find("outside the library"), std::string::npos);
    }
    // A watch request without v, and a get_video without video_id but with a valid token, are both
    // 404 rather than 403.
    EXPECT_EQ(rawGet(port(), "/watch").head.substr(0, 12), "HTTP/1.1 404");
    EXPECT_EQ(rawGet(port(), "/get_video?t=" + m_token).head.substr(0, 12), "HTTP/1.1 404");
}

TEST_F(VideoServiceTest, IndexListsEveryVideoWithItsWatchAddress)
{
    for (const LibraryFile &file : LibraryFiles) {
        SCOPED_TRACE(file.name);
        const std::string address = m_addresses.at(file.title);
        // With no host given, every address must start with the loopback host and this service's
        // port.
        const std::string prefix = "http://127.0.0.1:" + std::to_string(port()) + "/watch?v=";
        ASSERT_EQ(address.substr(0, prefix.size()), prefix);
        // The path from "/watch" on is fetched again to show that the address leads to the right
        // page.
        const WatchValues values = fetchWatchPage(port(), address.substr(address.find("/watch")));
        EXPECT_EQ(values.title, file.title);
    }
    // The subfolder created in SetUpTestSuite must not appear as a video.
    EXPECT_EQ(m_addresses.count("folder"), 0u);

    // Given another host and port as the second argument, the index builds its addresses from
    // those instead, while the ids stay the same.
    const auto elsewhere = indexAddresses(port(), "media.home:8780");
    ASSERT_EQ(elsewhere.size(), LibraryFiles.size());
    EXPECT_EQ(elsewhere.at("small"), "http://media.home:8780/watch?v=" + idOf("small"));
}

// A second service on the same library must give each file the same id but a token of its own, and
// the first service must refuse the second's token with 403.
TEST_F(VideoServiceTest, IdsStayAndTokensChangeAcrossStarts)
{
    ServiceProcess second({"--port", "0", "--library", library().string()});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(indexAddresses(second.port()).at("Clip one"),
              "http://127.0.0.1:" + std::to_string(second.port()) + "/watch?v=" + idOf("Clip one"));
    const std::string otherToken = fetchWatchPage(second.port(), "/watch?v=" + idOf("Clip one")).t;
    EXPECT_NE(otherToken, m_token);
    EXPECT_EQ(httpGet(port(), "/get_video?video_id=" + idOf("Clip one") + "&t=" + otherToken).status, 403);
    EXPECT_EQ(second.stop(), 0);
}

// One row of RawFaultModesSendWhatTheyAnnounce: the fault mode, then what the raw reply must show.
struct RawFaultCase
{
    std::string mode;
    std::string contentLength; // as announced
    std::size_t bodyBytes; // the first bytes of the file that arrive
    // How the connection must look when reading stops; every row here expects Closed.
    RawReply::End end;
};

TEST_F(VideoServiceTest, RawFaultModesSendWhatTheyAnnounce)
{
    // The size of "Clip one.flv" in LibraryFiles.
    const std::size_t size = 200 * 1024;
    // cut alone sends half the file (102400 bytes) and cut:N sends N. huge-length announces
    // 3000000000 but sends 1024 bytes unless a count is given. zero-length and negative-length
    // send no body.
    const std::vector<RawFaultCase> cases = {
        {"none", std::to_string(size), size, RawReply::End::Closed},
        {"cut", std::to_string(size), size / 2, RawReply::End::Closed},
        {"cut:1000", std::to_string(size), 1000, RawReply::End::Closed},
        {"zero-length", "0", 0, RawReply::End::Closed},
        {"huge-length", "3000000000", 1024, RawReply::End::Closed},
        {"huge-length:10", "3000000000", 10, RawReply::End::Closed},
        {"negative-length", "-5", 0, RawReply::End::Closed},
    };
    const std::string file = contentOf("Clip one.flv");
    for (const RawFaultCase &fault : cases) {
        SCOPED_TRACE(fault.mode);
        const RawReply reply = rawGet(port(), videoTarget(idOf("Clip one"), "&fault=" + fault.mode));
        // Every raw fault keeps the 200 status line; only the announced length, the body and the
        // ending differ.
        EXPECT_EQ(reply.head.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(headerValue(reply, "Content-Length"), fault.contentLength);
        EXPECT_EQ(reply.end, fault.end);
        EXPECT_EQ(reply.body.size(), fault.bodyBytes);
        // compare(0, n, body) == 0 holds only when the body equals the file's first n bytes; for n
        // = 0 it needs an empty body.
        EXPECT_TRUE(file.compare(0, fault.bodyBytes, reply.body) == 0) << "body is not the file's start";
    }
}

TEST_F(VideoServiceTest, ChunkedModeSendsTheWholeFileWithoutContentLength)
{
    // Read raw first to see the framing headers as sent: no Content-Length and Transfer-Encoding
    // chunked.
    const RawReply raw = rawGet(port(), videoTarget(idOf("Clip one"), "&fault=chunked"));
    EXPECT_EQ(headerValue(raw, "Content-Length"), "");
    EXPECT_EQ(headerValue(raw, "Transfer-Encoding"), "chunked");

    // Read again with httpGet, whose body must then equal the whole file, so the chunks carry all
    // of it.
    const HttpAnswer answer = httpGet(port(), videoTarget(idOf("Clip one"), "&fault=chunked"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == contentOf("Clip one.flv"));
}

// http500 gives 500 without the file. Unknown or malformed modes, including an empty or
// non-numeric count, a count on chunked, and upper case, give 400 on both get_video and the watch
// page.
TEST_F(VideoServiceTest, Http500ModeAndUnknownModes)
{
    const HttpAnswer failed = httpGet(port(), videoTarget(idOf("small"), "&fault=http500"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body.find(contentOf("small.flv")), std::string::npos);

    for (const std::string mode : {"bogus", "cut:", "cut:x", "chunked:5", "CUT"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(httpGet(port(), videoTarget(idOf("small"), "&fault=" + mode)).status, 400);
        EXPECT_EQ(fetchWatchPage(port(), "/watch?v=" + idOf("small") + "&fault=" + mode).status, 400);
    }
}

// A fault asked for on the watch page is carried in the token t, so the get_video request below
// needs no fault parameter of its own.
TEST_F(VideoServiceTest, WatchPageCarriesARequestedFaultInItsToken)
{
    const WatchValues cut = fetchWatchPage(port(), "/watch?v=" + idOf("Clip one") + "&fault=cut:1000");
    ASSERT_EQ(cut.videoId, idOf("Clip one"));
    ASSERT_NE(cut.t, m_token);
    const RawReply reply = rawGet(port(), "/get_video?video_id=" + cut.videoId + "&t=" + cut.t);
    // Same framing as cut:1000 in RawFaultModesSendWhatTheyAnnounce: the whole length announced,
    // 1000 bytes sent, then the connection closed.
    EXPECT_EQ(headerValue(reply, "Content-Length"), std::to_string(200 * 1024));
    EXPECT_EQ(reply.body.size(), 1000u);
    EXPECT_EQ(reply.end, RawReply::End::Closed);

    // A title mode only changes the page.
    EXPECT_EQ(fetchWatchPage(port(), "/watch?v=" + idOf("Clip one") + "&fault=title-specials").t, m_token);
}

TEST_F(VideoServiceTest, TitleModesPutTheirTitleOnThePage)
{
    const WatchValues specials =
        fetchWatchPage(port(), "/watch?v=" + idOf("small") + "&fault=title-specials");
    // The exact title the mode must give, with each special character between two letters.
    EXPECT_EQ(specials.title, "a/b\\c*d:e?f>g|h\"i");
    EXPECT_EQ(specials.videoId, idOf("small"));
    EXPECT_EQ(specials.t, m_token);

    // title-lt puts a raw '<' in the title, so the page's title element holds "before<after" while
    // the value read from the page ends at that '<', giving "before".
    const WatchValues lessThan = fetchWatchPage(port(), "/watch?v=" + idOf("small") + "&fault=title-lt");
    EXPECT_EQ(lessThan.title, "before");
    EXPECT_NE(lessThan.page.find("<title>YouTube - before<after</title>"), std::string::npos);
    EXPECT_EQ(lessThan.videoId, idOf("small"));
}

// Every value of a header, in the order sent.
std::vector<std::string> headerValues(const RawReply &reply, const std::string &name)
{
    std::vector<std::string> values;
    // The leading CRLF means the status line is never matched and the name only matches at the
    // start of a header line; icase ignores the letter case of the name. The capture stops at the
    // first CR, e.g. "\r\nContent-Length: 5\r\n" gives "5". name goes into the regex unescaped.
    const std::regex field("\r\n" + name + ": ([^\r]*)", std::regex::icase);
    for (auto it = std::sregex_iterator(reply.head.begin(), reply.head.end(), field);
         it != std::sregex_iterator(); ++it)
        values.push_back((*it)[1].str());
    return values;
}

// One row of FramingFaultsSendWhatTheyAnnounce: the mode, the status code expected in the status
// line, and the framing headers and body it must produce.
struct FramingCase
{
    std::string mode;
    std::string status;
    // Every Content-Length value in the order sent; two entries mean the header appears twice.
    std::vector<std::string> contentLengths;
    std::string contentRange;
    // Whether the body is chunk-framed and must be unchunked before it is compared.
    bool chunked;
    std::size_t bodyBytes; // the first bytes of the file that the body holds
};

TEST_F(VideoServiceTest, FramingFaultsSendWhatTheyAnnounce)
{
    const std::size_t size = 200 * 1024;
    const std::string whole = std::to_string(size);
    const std::string half = std::to_string(size / 2);
    // partial answers 206 with the first half: for 204800 bytes that is Content-Range "bytes
    // 0-102399/204800" and a length of 102400. double-length sends the half and the whole lengths
    // in that order, followed by the whole file.
    const std::vector<FramingCase> cases = {
        {"status:300", "300", {whole}, "", false, size},
        {"status:302", "302", {whole}, "", false, size},
        // A 304 carries no body in HTTP: the library sends its head alone.
        {"status:304", "304", {whole}, "", false, 0},
        {"partial", "206", {half}, "bytes 0-" + std::to_string(size / 2 - 1) + "/" + whole, false, size / 2},
        {"chunked-length", "200", {whole}, "", true, size},
        {"double-length", "200", {half, whole}, "", false, size},
    };
    const std::string file = contentOf("Clip one.flv");
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.mode);
        const RawReply reply = rawGet(port(), videoTarget(idOf("Clip one"), "&fault=" + c.mode));
        EXPECT_EQ(reply.head.substr(0, 12), "HTTP/1.1 " + c.status) << reply.head;
        EXPECT_EQ(headerValues(reply, "Content-Length"), c.contentLengths);
        EXPECT_EQ(headerValue(reply, "Content-Range"), c.contentRange);
        // None of these statuses, the redirect codes included, may carry a Location header.
        EXPECT_EQ(headerValue(reply, "Location"), "");
        EXPECT_EQ(headerValue(reply, "Transfer-Encoding"), c.chunked ? "chunked" : "");
        // Chunked bodies are compared after the chunk framing is removed, the others as received.
        const std::string body = c.chunked ? unchunked(reply.body) : reply.body;
        EXPECT_EQ(body.size(), c.bodyBytes);
        EXPECT_TRUE(body == file.substr(0, c.bodyBytes)) << "the body is not the file's start";
        EXPECT_EQ(reply.end, RawReply::End::Closed);
    }
}

// Waits (bounded) until the service's log holds `part`.
bool logShows(const ServiceProcess &service, const std::string &part)
{
    // Polls the log every 50 ms for up to 20 seconds and returns false once past the deadline, so
    // a missing line fails the caller's check instead of hanging the test.
    const auto deadline = Clock::now() + 20s;
    while (service.log().find(part) == std::string::npos) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST_F(VideoServiceTest, EndlessModesStreamUntilTheClientGoes)
{
    // endless announces no length and endless-huge announces 3000000000; neither may use chunked
    // framing.
    const std::vector<std::pair<std::string, std::string>> cases = {{"endless", ""},
                                                                    {"endless-huge", "3000000000"}};
    for (const auto &[mode, contentLength] : cases) {
        SCOPED_TRACE(mode);
        {
            // The client exists only inside this block; once the block is left, the log must show
            // the answer ended.
            RawClient client(port(), videoTarget(idOf("small"), "&fault=" + mode));
            // Far more than the 3000-byte file: the body does not end.
            ASSERT_TRUE(client.waitForBody(4 << 20));
            const RawReply reply = client.current();
            EXPECT_EQ(reply.head.substr(0, 15), "HTTP/1.1 200 OK");
            EXPECT_EQ(headerValue(reply, "Content-Length"), contentLength);
            EXPECT_EQ(headerValue(reply, "Transfer-Encoding"), "");
            EXPECT_EQ(reply.end, RawReply::End::StillOpen);
        }
        // The client has gone: the answer ends and is logged.
        EXPECT_TRUE(logShows(*s_service, " fault=" + mode + "\n")) << s_service->log();
    }
}

TEST_F(VideoServiceTest, PageModesKeepTheValuesReadable)
{
    const std::string watch = "/watch?v=" + idOf("Clip one");
    const WatchValues normal = fetchWatchPage(port(), watch);
    ASSERT_EQ(normal.status, 200);
    // The three values read from the first 1024 bytes of a faulted page must equal those of the
    // normal page, using the harness's own patterns.
    auto expectValuesOf = [&](const std::string &page) {
        EXPECT_EQ(firstCapture(page, TitlePattern), normal.title);
        EXPECT_EQ(firstCapture(page, VideoIdPattern), normal.videoId);
        EXPECT_EQ(firstCapture(page, TokenPattern), normal.t);
    };

    // page-huge:3000000 makes the page exactly 3000000 bytes, with the values near its start and
    // the closing tag at the very end.
    const RawReply huge = rawGet(port(), watch + "&fault=page-huge:3000000");
    EXPECT_EQ(headerValue(huge, "Content-Length"), "3000000");
    EXPECT_EQ(huge.body.size(), 3000000u);
    expectValuesOf(huge.body.substr(0, 1024));
    EXPECT_EQ(huge.body.substr(huge.body.size() - 8), "</html>\n");

    {
        RawClient endless(port(), watch + "&fault=page-endless");
        // 2 << 20 is 2097152 bytes, far beyond a normal page, so the body keeps coming without
        // end.
        ASSERT_TRUE(endless.waitForBody(2 << 20));
        const RawReply reply = endless.current();
        EXPECT_EQ(headerValue(reply, "Content-Length"), "");
        EXPECT_EQ(reply.end, RawReply::End::StillOpen);
        expectValuesOf(reply.body.substr(0, 1024));
    }
    EXPECT_TRUE(logShows(*s_service, " fault=page-endless\n"));

    {
        // At 2 bytes a second, a second and a half bring a few bytes of the page, not all of it.
        RawClient trickle(port(), watch + "&fault=page-trickle");
        // Waits for the first byte, so the 1.5 s pause is counted from when the body has begun.
        ASSERT_TRUE(trickle.waitForBody(1));
        std::this_thread::sleep_for(1500ms);
        trickle.waitForBody(0);
        const RawReply reply = trickle.finish(0, 10ms);
        // Content-Length is that of the whole normal page, although only its start arrives.
        EXPECT_EQ(headerValue(reply, "Content-Length"), std::to_string(normal.page.size()));
        // At 2 bytes a second, 1.5 s brings about 3 bytes; the bounds of at least 1 and under 64
        // leave room for timing.
        EXPECT_GE(reply.body.size(), 1u);
        EXPECT_LT(reply.body.size(), 64u);
        EXPECT_TRUE(normal.page.compare(0, reply.body.size(), reply.body) == 0);
        EXPECT_EQ(reply.end, RawReply::End::StillOpen);
    }
    EXPECT_TRUE(logShows(*s_service, " fault=page-trickle\n"));
}

// One row of the range table: the headers sent and the status and slice of the file expected back.
struct RangeCase
{
    std::string name;
    // Raw header lines, each ending in CRLF, sent with the request.
    std::string headers; // Range and If-Range lines
    int status;
    // first and length are not used for 416 rows.
    std::uint64_t first; // the bytes of the file in the body (206 and 200)
    std::uint64_t length;
};

// One table of ranges against the 200 KiB clip: each answer checked byte for byte.
TEST_F(VideoServiceTest, RangesAreAnsweredWithExactlyTheBytesAskedFor)
{
    // The size of "Clip one.flv" in LibraryFiles.
    const std::uint64_t size = 200 * 1024;
    const std::string file = contentOf("Clip one.flv");
    const HttpAnswer whole = httpGet(port(), videoTarget(idOf("Clip one")));
    const std::string tag = whole.header("ETag");
    const std::string modified = whole.header("Last-Modified");
    // A strong tag starts with a quote; the weak form W/ plus the tag is used below to show that
    // If-Range refuses it.
    ASSERT_EQ(tag.front(), '"') << "a strong entity tag";
    ASSERT_FALSE(modified.empty());
    const std::string last = std::to_string(size - 1);
    // Worked rows: bytes=10-20 gives 11 bytes from 10. bytes=-100 gives the last 100, starting at
    // 204700. An end past the file is cut to byte 204799, and a suffix longer than the file gives
    // all of it. A start at or past 204800, or an empty suffix, gives 416. Several ranges, a
    // reversed or non-numeric range, another unit, and an If-Range with another tag, the weak tag,
    // another date or no Range all fall back to 200 with the whole file.
    const std::vector<RangeCase> cases = {
        {"from a position on", "Range: bytes=5000-\r\n", 206, 5000, size - 5000},
        {"a span", "Range: bytes=10-20\r\n", 206, 10, 11},
        {"the last bytes", "Range: bytes=-100\r\n", 206, size - 100, 100},
        {"the first byte", "Range: bytes=0-0\r\n", 206, 0, 1},
        {"the last byte", "Range: bytes=" + last + "-\r\n", 206, size - 1, 1},
        {"the last byte as a span", "Range: bytes=" + last + "-" + last + "\r\n", 206, size - 1, 1},
        {"an end beyond the file", "Range: bytes=100-999999999\r\n", 206, 100, size - 100},
        {"a suffix longer than the file", "Range: bytes=-999999\r\n", 206, 0, size},
        {"the whole file as a range", "Range: bytes=0-\r\n", 206, 0, size},
        {"another letter case and blanks", "Range: Bytes= 7-8 \r\n", 206, 7, 2},
        {"starting at the size", "Range: bytes=" + std::to_string(size) + "-\r\n", 416, 0, 0},
        {"starting beyond it", "Range: bytes=999999999-\r\n", 416, 0, 0},
        {"an empty suffix", "Range: bytes=-0\r\n", 416, 0, 0},
        {"several ranges", "Range: bytes=0-1,5-6\r\n", 200, 0, size},
        {"an end before the start", "Range: bytes=20-10\r\n", 200, 0, size},
        {"not a number", "Range: bytes=abc\r\n", 200, 0, size},
        {"another unit", "Range: items=0-5\r\n", 200, 0, size},
        {"If-Range by its tag", "Range: bytes=10-19\r\nIf-Range: " + tag + "\r\n", 206, 10, 10},
        {"If-Range by another tag", "Range: bytes=10-19\r\nIf-Range: \"other\"\r\n", 200, 0, size},
        {"If-Range by the weak tag", "Range: bytes=10-19\r\nIf-Range: W/" + tag + "\r\n", 200, 0, size},
        {"If-Range by its date", "Range: bytes=10-19\r\nIf-Range: " + modified + "\r\n", 206, 10, 10},
        {"If-Range by another date", "Range: bytes=10-19\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n", 200,
         0, size},
        {"If-Range without a Range", "If-Range: " + tag + "\r\n", 200, 0, size},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // RawClient sends the row's header lines with the request, so they go out exactly as
        // written.
        const RawReply reply = RawClient(port(), videoTarget(idOf("Clip one")), c.headers).finish();
        EXPECT_EQ(reply.head.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << reply.head;
        EXPECT_EQ(headerValue(reply, "Accept-Ranges"), "bytes");
        // ETag and Last-Modified accompany 206, 200 and 416 alike.
        EXPECT_EQ(headerValue(reply, "ETag"), tag);
        EXPECT_EQ(headerValue(reply, "Last-Modified"), modified);
        if (c.status == 416) {
            EXPECT_EQ(headerValue(reply, "Content-Range"), "bytes */" + std::to_string(size));
            EXPECT_EQ(reply.body.find(file.substr(0, 16)), std::string::npos);
            continue;
        }
        // For 206 the range runs from first to first + length - 1 over the size, e.g. 10 and 11
        // give "bytes 10-20/204800"; a 200 has no Content-Range.
        EXPECT_EQ(headerValue(reply, "Content-Range"),
                  c.status == 206 ? "bytes " + std::to_string(c.first) + "-" + std::to_string(c.first + c.length - 1)
                          + "/" + std::to_string(size)
                                  : "");
        // Exactly one Content-Length, equal to the number of bytes sent.
        EXPECT_EQ(headerValues(reply, "Content-Length"), std::vector<std::string> {std::to_string(c.length)});
        EXPECT_TRUE(reply.body == file.substr(c.first, c.length)) << "the body is not those bytes of the file";
        EXPECT_EQ(reply.end, RawReply::End::Closed);
    }

    // An empty file has no byte to give.
    const RawReply empty = RawClient(port(), videoTarget(idOf("empty")), "Range: bytes=0-\r\n").finish();
    EXPECT_EQ(empty.head.substr(0, 12), "HTTP/1.1 416") << empty.head;
    EXPECT_EQ(headerValue(empty, "Content-Range"), "bytes */0");
    const RawReply emptyWhole = RawClient(port(), videoTarget(idOf("empty")), "Range: bytes=-5\r\n").finish();
    EXPECT_EQ(emptyWhole.head.substr(0, 12), "HTTP/1.1 416") << emptyWhole.head;

    // Pages and fault answers are whole answers.
    const RawReply page = RawClient(port(), "/watch?v=" + idOf("Clip one"), "Range: bytes=0-10\r\n").finish();
    // The watch page ignores Range and is answered whole, with its normal title.
    EXPECT_EQ(page.head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(firstCapture(page.body, TitlePattern), "Clip one");
    // A fault answer ignores Range: cut:1000 still announces the whole length and sends the file's
    // first 1000 bytes, not bytes 10-19.
    const RawReply cut =
        RawClient(port(), videoTarget(idOf("Clip one"), "&fault=cut:1000"), "Range: bytes=10-19\r\n").finish();
    EXPECT_EQ(cut.head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(headerValue(cut, "Content-Length"), std::to_string(size));
    EXPECT_TRUE(cut.body == file.substr(0, 1000));
    EXPECT_EQ(headerValue(cut, "ETag"), tag) << "a cut answer names the version it was cut from";
}

// The version of a file changes its tag and date: a download resumed against a changed file gets it
// whole.
TEST(VideoServiceFlags, AChangedFileGetsANewTagAndIfRangeTheWholeFile)
{
    TempFolder root;
    // 5000 bytes from seed 12, later replaced by 6000 bytes from seed 13, so both size and content
    // change.
    const std::string before = randomBytes(5000, 12);
    writeFile(root.path() / "clip.flv", before);
    ServiceProcess service({"--port", "0", "--library", root.path().string()});
    ASSERT_TRUE(service.started());
    const WatchValues page =
        fetchWatchPage(service.port(), "/watch?v=" + idIn(indexAddresses(service.port()).at("clip")));
    const std::string target = "/get_video?video_id=" + page.videoId + "&t=" + page.t;
    const std::string tag = httpGet(service.port(), target).header("ETag");

    const std::string after = randomBytes(6000, 13);
    writeFile(root.path() / "clip.flv", after);
    // Moves the modification time 2 s past the write, so the date differs by whole seconds from
    // the one served before.
    fs::last_write_time(root.path() / "clip.flv", fs::last_write_time(root.path() / "clip.flv") + 2s);
    // A Range from 4000 with the old tag: since the tag no longer matches, the answer must be 200
    // with the whole new file.
    const HttpAnswer resumed = httpGet(service.port(), target, "Range: bytes=4000-\r\nIf-Range: " + tag + "\r\n");
    EXPECT_EQ(resumed.status, 200);
    EXPECT_NE(resumed.header("ETag"), tag);
    EXPECT_TRUE(resumed.body == after);
    EXPECT_EQ(service.stop(), 0);
}

// curl and wget, told to go on with a download that was cut, fetch the rest with a range and end with
// the exact file.
TEST(VideoServiceFlags, CurlAndWgetCompleteACutDownload)
{
    TempFolder root;
    const std::string content = randomBytes(300000, 14);
    writeFile(root.path() / "clip.flv", content);
    ServiceProcess service({"--port", "0", "--library", root.path().string(), "--allow-faults"});
    ASSERT_TRUE(service.started());
    const WatchValues page =
        fetchWatchPage(service.port(), "/watch?v=" + idIn(indexAddresses(service.port()).at("clip")));
    const std::string address =
        "http://127.0.0.1:" + std::to_string(service.port()) + "/get_video?video_id=" + page.videoId + "&t=" + page.t;
    const fs::path cut = root.path() / "cut.part";
    // std::system runs the command in a shell with all output discarded; zero means the tool
    // succeeded.
    auto run = [](const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()); };

    // The first try ends where the service cuts it.
    EXPECT_NE(run("curl -sS -o '" + cut.string() + "' '" + address + "&fault=cut:123457'"), 0);
    // The partial file must hold exactly the 123457 bytes sent, and curl's non-zero exit above
    // marks the cut.
    ASSERT_EQ(readFile(cut).size(), 123457u);
    // Each tool continues from its own copy of the cut file, so both start at byte 123457.
    for (const std::string peer : {"curl", "wget"}) {
        SCOPED_TRACE(peer);
        const fs::path resumed = root.path() / (peer + ".flv");
        fs::copy_file(cut, resumed);
        // curl -C - and wget -c take the size of the existing file and ask only for the rest with
        // a Range header.
        const std::string command = peer == "curl"
            ? "curl -sS -C - -o '" + resumed.string() + "' '" + address + "'"
            : "wget -q -c --tries=1 -O '" + resumed.string() + "' '" + address + "'";
        EXPECT_EQ(run(command), 0) << command;
        EXPECT_TRUE(readFile(resumed) == content) << "the resumed file differs from the video";
    }
    EXPECT_EQ(service.stop(), 0);
    // Each resumed download is one 206 answer with the rest of the file.
    const std::string log = service.log();
    // 300000 - 123457 = 176543, so each resumed answer is logged as " 206 176543 bytes".
    const std::string rest = " 206 " + std::to_string(300000 - 123457) + " bytes\n";
    std::size_t resumedAnswers = 0;
    // Searching again one past each hit counts every occurrence of that text.
    for (std::size_t at = log.find(rest); at != std::string::npos; at = log.find(rest, at + 1))
        ++resumedAnswers;
    // Exactly two: one for curl and one for wget.
    EXPECT_EQ(resumedAnswers, 2u) << log;
}

TEST(VideoServiceFlags, TitleOverrideIsShownExactly)
{
    TempFolder root;
    writeFile(root.path() / "a.flv", "a");
    writeFile(root.path() / "b.flv", "b");
    // The text before the first '=' names the file, so "= 100%" stays in the title; the second
    // title tries to close the title element early.
    ServiceProcess service({"--port", "0", "--library", root.path().string(), "--title",
                            "a.flv=Tom & Jerry: \"live\" = 100%", "--title", "b.flv=x</title><b>y"});
    ASSERT_TRUE(service.started());
    const auto addresses = indexAddresses(service.port());
    ASSERT_EQ(addresses.size(), 2u);
    // The index is for browsers and escapes the title.
    ASSERT_EQ(addresses.count("Tom &amp; Jerry: &quot;live&quot; = 100%"), 1u);
    const WatchValues a = fetchWatchPage(
        service.port(), "/watch?v=" + idIn(addresses.at("Tom &amp; Jerry: &quot;live&quot; = 100%")));
    EXPECT_EQ(a.title, "Tom & Jerry: \"live\" = 100%");

    const WatchValues b =
        fetchWatchPage(service.port(), "/watch?v=" + idIn(addresses.at("x&lt;/title&gt;&lt;b&gt;y")));
    // The page escapes the '<' of b's title, and the value read from the page ends at the next
    // '<', giving "x&lt;/title>".
    EXPECT_EQ(b.title, "x&lt;/title>");
    // find and rfind agree only if "</title>" appears once, as the page's own closing tag.
    EXPECT_EQ(b.page.find("</title>"), b.page.rfind("</title>")) << "the title ended its element early";
    EXPECT_EQ(service.stop(), 0);
}

TEST(VideoServiceFlags, PerVideoFaultAppliesUntilARequestOverridesIt)
{
    TempFolder root;
    const std::string content = randomBytes(3000, 7);
    writeFile(root.path() / "broken.flv", content);
    writeFile(root.path() / "fine.flv", content);
    // Each --fault NAME=MODE sets a default mode for one file: broken.flv is cut at 100 bytes, and
    // fine.flv gets the special title.
    ServiceProcess service({"--port", "0", "--library", root.path().string(), "--allow-faults", "--fault",
                            "broken.flv=cut:100", "--fault", "fine.flv=title-specials"});
    ASSERT_TRUE(service.started());
    const auto addresses = indexAddresses(service.port());
    ASSERT_EQ(addresses.size(), 2u);
    const WatchValues broken = fetchWatchPage(service.port(), "/watch?v=" + idIn(addresses.at("broken")));
    // cut:100 is a video mode, so the page keeps the file's own title.
    EXPECT_EQ(broken.title, "broken");
    const std::string target = "/get_video?video_id=" + broken.videoId + "&t=" + broken.t;

    const RawReply cut = rawGet(service.port(), target);
    EXPECT_EQ(headerValue(cut, "Content-Length"), "3000");
    EXPECT_EQ(cut.body, content.substr(0, 100));
    EXPECT_EQ(cut.end, RawReply::End::Closed);

    // fault=none overrides the per-file cut, whether it is given to get_video directly or carried
    // in t from the watch page.
    const RawReply normal = rawGet(service.port(), target + "&fault=none");
    EXPECT_TRUE(normal.body == content);
    const WatchValues none = fetchWatchPage(service.port(), "/watch?v=" + broken.videoId + "&fault=none");
    EXPECT_TRUE(rawGet(service.port(), "/get_video?video_id=" + none.videoId + "&t=" + none.t).body
                == content);

    const WatchValues fine = fetchWatchPage(service.port(), "/watch?v=" + idIn(addresses.at("fine")));
    EXPECT_EQ(fine.title, "a/b\\c*d:e?f>g|h\"i");
    // title-specials changes only the page; the video itself comes whole.
    EXPECT_TRUE(rawGet(service.port(), "/get_video?video_id=" + fine.videoId + "&t=" + fine.t).body
                == content);
    EXPECT_EQ(service.stop(), 0);
}

TEST(VideoServiceFlags, StallKeepsTheConnectionSilentAndStopStillEndsIt)
{
    TempFolder root;
    const std::string content = randomBytes(50000, 3);
    writeFile(root.path() / "clip.flv", content);
    ServiceProcess service(
        {"--port", "0", "--library", root.path().string(), "--allow-faults", "--stall-seconds", "600"});
    ASSERT_TRUE(service.started());
    const WatchValues page =
        fetchWatchPage(service.port(), "/watch?v=" + idIn(indexAddresses(service.port()).at("clip")));
    // stall:1000 sends the first 1000 bytes and then nothing more.
    const std::string target = "/get_video?video_id=" + page.videoId + "&t=" + page.t + "&fault=stall:1000";

    // Given 1.5 s, the head still announces 50000, yet only 1000 bytes come and the connection
    // stays open.
    const RawReply stalled = RawClient(service.port(), target).finish(1000, 1500ms);
    EXPECT_EQ(headerValue(stalled, "Content-Length"), "50000");
    EXPECT_EQ(stalled.body, content.substr(0, 1000));
    EXPECT_EQ(stalled.end, RawReply::End::StillOpen);

    // A stalled answer still under way does not keep the service from stopping.
    RawClient during(service.port(), target);
    ASSERT_TRUE(during.waitForBody(1000));
    // stop must return 0 even with this connection stalled, and the client then sees the
    // connection closed.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(during.finish().end, RawReply::End::Closed);
}

TEST(VideoServiceFlags, StallEndsAfterItsLimit)
{
    TempFolder root;
    writeFile(root.path() / "clip.flv", randomBytes(5000, 4));
    ServiceProcess service(
        {"--port", "0", "--library", root.path().string(), "--allow-faults", "--stall-seconds", "1"});
    ASSERT_TRUE(service.started());
    const WatchValues page =
        fetchWatchPage(service.port(), "/watch?v=" + idIn(indexAddresses(service.port()).at("clip")));
    // With --stall-seconds 1, a plain stall sends half of the 5000-byte file, 2500 bytes, and
    // closes once the limit has passed.
    const RawReply reply =
        rawGet(service.port(), "/get_video?video_id=" + page.videoId + "&t=" + page.t + "&fault=stall");
    EXPECT_EQ(reply.body.size(), 2500u);
    EXPECT_EQ(reply.end, RawReply::End::Closed);
    EXPECT_EQ(service.stop(), 0);
}

TEST(VideoServiceFlags, RateLimitPacesTheBody)
{
    TempFolder root;
    const std::string content = randomBytes(200 * 1024, 5);
    writeFile(root.path() / "clip.flv", content);
    // The expected time of over one second for 204800 bytes at --rate 102400 matches a pace in
    // bytes per second, about 2 s in all.
    ServiceProcess service({"--port", "0", "--library", root.path().string(), "--rate", "102400"});
    ASSERT_TRUE(service.started());
    const WatchValues page =
        fetchWatchPage(service.port(), "/watch?v=" + idIn(indexAddresses(service.port()).at("clip")));
    const auto start = Clock::now();
    const HttpAnswer answer = httpGet(service.port(), "/get_video?video_id=" + page.videoId + "&t=" + page.t);
    const auto elapsed = Clock::now() - start;
    EXPECT_TRUE(answer.body == content);
    EXPECT_GT(elapsed, 1s);
    EXPECT_EQ(service.stop(), 0);
}

TEST(VideoServiceFlags, StopSignalsEndTheServiceWithExitCodeZero)
{
    TempFolder root;
    writeFile(root.path() / "clip.flv", randomBytes(100000, 6));
    // Each signal gets a fresh service, so the second round does not depend on the first.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // A slow (paced) download under way, a connection that sent nothing and one in the middle of
        // its request must not hold the stop up.
        ServiceProcess service({"--port", "0", "--library", root.path().string(), "--rate", "1000"});
        ASSERT_TRUE(service.started());
        const WatchValues page =
            fetchWatchPage(service.port(), "/watch?v=" + idIn(indexAddresses(service.port()).at("clip")));
        // At --rate 1000 this 100000-byte download is still running at the stop; it must end short
        // of the whole file, as checked below.
        RawClient slow(service.port(), "/get_video?video_id=" + page.videoId + "&t=" + page.t);
        ASSERT_TRUE(slow.waitForBody(1));
        // idle opens a connection and sends nothing; halfway sends a request head that stops
        // inside a header line.
        RawClient idle(service.port());
        RawClient halfway(service.port());
        ASSERT_TRUE(halfway.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-More: "));
        const auto start = Clock::now();
        EXPECT_EQ(service.stop(signal), 0);
        // Under 10 s shows that the stop did not wait for the slow download or for the two
        // unfinished requests.
        EXPECT_LT(Clock::now() - start, 10s) << "the stop waited for its connections";
        const RawReply reply = slow.finish();
        EXPECT_NE(reply.end, RawReply::End::StillOpen);
        EXPECT_LT(reply.body.size(), 100000u);
        EXPECT_NE(halfway.finish().end, RawReply::End::StillOpen);
    }
}

TEST(VideoServiceFlags, LogHasOneLinePerRequestWithoutTheToken)
{
    TempFolder root;
    writeFile(root.path() / "clip.flv", randomBytes(4321, 8));
    ServiceProcess service({"--port", "0", "--library", root.path().string(), "--allow-faults"});
    ASSERT_TRUE(service.started());
    const std::string id = idIn(indexAddresses(service.port()).at("clip"));
    const WatchValues page = fetchWatchPage(service.port(), "/watch?v=" + id);
    ASSERT_FALSE(page.t.empty());
    // Three video requests: a normal one, one cut to 10 bytes, and one with a wrong token.
    rawGet(service.port(), "/get_video?video_id=" + id + "&t=" + page.t);
    rawGet(service.port(), "/get_video?video_id=" + id + "&t=" + page.t + "&fault=cut:10");
    rawGet(service.port(), "/get_video?video_id=" + id + "&t=wrong");
    ASSERT_EQ(service.stop(), 0);

    const std::string log = service.log();
    // The token itself must appear nowhere in the log.
    EXPECT_EQ(log.find(page.t), std::string::npos) << log;
    // The first two lines come from indexAddresses and fetchWatchPage above. Video lines show t as
    // ***, then the status, the byte count and any applied fault; the refused request has no byte
    // count.
    const std::vector<std::string> expected = {
        "GET / 200 ",
        "GET /watch?v=" + id + " 200 ",
        "GET /get_video?video_id=" + id + "&t=*** 200 4321 bytes",
        "GET /get_video?video_id=" + id + "&t=***&fault=cut:10 200 10 bytes fault=cut:10",
        "GET /get_video?video_id=" + id + "&t=*** 403 ",
    };
    std::istringstream lines(log);
    std::vector<std::string> requestLines;
    // Only lines containing " GET " count as request lines; every other log line is skipped.
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" GET ") != std::string::npos)
            requestLines.push_back(line);
    }
    // Lines of different connections come in the order their answers ended, which may differ.
    ASSERT_EQ(requestLines.size(), expected.size()) << log;
    // Each expected part must match exactly one request line, in whatever order they were written.
    for (const std::string &part : expected) {
        const auto matching =
            std::count_if(requestLines.begin(), requestLines.end(),
                          [&part](const std::string &line) { return line.find(part) != std::string::npos; });
        EXPECT_EQ(matching, 1) << part << "\n" << log;
    }
}

TEST(VideoServiceFlags, WithoutAllowFaultsEveryFaultIsIgnored)
{
    TempFolder root;
    const std::string content = randomBytes(30000, 9);
    writeFile(root.path() / "clip.flv", content);
    ServiceProcess service({"--port", "0", "--library", root.path().string()});
    ASSERT_TRUE(service.started());
    const std::string watch = "/watch?v=" + idIn(indexAddresses(service.port()).at("clip"));
    const WatchValues normal = fetchWatchPage(service.port(), watch);
    ASSERT_FALSE(normal.t.empty());
    const std::string video = "/get_video?video_id=" + normal.videoId + "&t=" + normal.t;
    // Every video and page mode, plus an unknown one, must be ignored: 200 with one Content-Length
    // of 30000, the whole file, and an unchanged page. Even "bogus" gives 200 here, where the
    // shared service with faults allowed gives 400.
    for (const std::string mode :
         {"cut", "stall:10", "http500", "endless", "status:302", "partial", "double-length", "chunked-length",
          "negative-length", "page-endless", "page-huge:100000", "title-specials", "bogus"}) {
        SCOPED_TRACE(mode);
        const RawReply answer = rawGet(service.port(), video + "&fault=" + mode);
        EXPECT_EQ(answer.head.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(headerValues(answer, "Content-Length"), std::vector<std::string> {"30000"});
        EXPECT_TRUE(answer.body == content);
        const WatchValues page = fetchWatchPage(service.port(), watch + "&fault=" + mode);
        EXPECT_EQ(page.status, 200);
        EXPECT_TRUE(page.page == normal.page) << "the watch page changed";
    }
    // The ".cut" suffix on the token is still refused, just as on the shared service.
    EXPECT_EQ(httpGet(service.port(), video + ".cut").status, 403);

    // Stalls asked for by many clients at once change nothing either.
    std::vector<std::thread> clients;
    std::atomic<int> whole {0};
    // Forty threads ask for a stall at once; each must still get the whole file, and the atomic
    // counter takes their results safely while they run together.
    for (int i = 0; i < 40; ++i) {
        clients.emplace_back([&] {
            if (rawGet(service.port(), video + "&fault=stall:10").body == content)
                ++whole;
        });
    }
    for (std::thread &c : clients)
        c.join();
    EXPECT_EQ(whole, 40);
    // No log line may show a fault, since none was applied.
    EXPECT_EQ(service.log().find("bytes fault="), std::string::npos) << service.log();
    EXPECT_EQ(service.stop(), 0);
}

TEST(VideoServiceFlags, APortInUseIsRefused)
{
    TempFolder root;
    writeFile(root.path() / "clip.flv", "x");
    ServiceProcess first({"--port", "0", "--library", root.path().string()});
    ASSERT_TRUE(first.started());
    for (const std::string address : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(address);
        // Both loopback and all addresses must fail on the port the first service holds.
        ServiceProcess second(
            {"--port", std::to_string(first.port()), "--bind", address, "--library", root.path().string()});
        EXPECT_FALSE(second.started());
        // Exit code 1 for a listen failure, apart from the 2 that BadArgumentsAreRefused expects
        // for bad arguments.
        EXPECT_EQ(second.waitForExit(10s), 1);
        EXPECT_NE(second.log().find("cannot listen on " + address + ":" + std::to_string(first.port())
                                    + ": Address already in use"),
                  std::string::npos)
            << second.log();
    }
    // The first service alone answers on its port.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(indexAddresses(first.port()).size(), 1u);
    EXPECT_EQ(first.stop(), 0);
}

// A service stopped right after serving leaves its port free at once, for the next start.
TEST(VideoServiceFlags, ARestartRightAfterServingTakesThePortAgain)
{
    TempFolder root;
    const std::string content = randomBytes(100000, 15);
    writeFile(root.path() / "clip.flv", content);
    // Round 0 uses port 0 to get a free port; rounds 1 and 2 ask again for the port the previous
    // service had.
    int port = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ServiceProcess service({"--port", std::to_string(port), "--library", root.path().string()});
        ASSERT_TRUE(service.started()) << service.log();
        port = service.port();
        const WatchValues page = fetchWatchPage(port, "/watch?v=" + idIn(indexAddresses(port).at("clip")));
        // Connections the service closed itself linger on its side (TIME_WAIT) after it has gone.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(httpGet(port, "/get_video?video_id=" + page.videoId + "&t=" + page.t).body == content);
        // stop returns 0, and the next round's start must then bind the same port at once.
        EXPECT_EQ(service.stop(), 0);
    }
}

TEST(VideoServiceFlags, LongValuesNeitherCrashNorFloodTheLog)
{
    TempFolder root;
    writeFile(root.path() / "clip.flv", "x");
    // Threads with 1 MiB stacks, as some systems give them.
    ServiceProcess service({"--port", "0", "--library", root.path().string()}, 1 << 20);
    ASSERT_TRUE(service.started());
    const std::string id = idIn(indexAddresses(service.port()).at("clip"));
    const std::string longToken(8150, 'a');
    // The longest t that fits in the request line the service takes.
    EXPECT_EQ(rawGet(service.port(), "/get_video?video_id=x&t=" + longToken).head.substr(0, 12),
              "HTTP/1.1 403");
    // An 8000-character id ending in an encoded newline and escape character must give 404, not a
    // crash.
    EXPECT_EQ(rawGet(service.port(), "/watch?v=" + std::string(8000, 'x') + "%0A%1B").head.substr(0, 12),
              "HTTP/1.1 404");
    // A Host header that is not a plain host is not written into the index.
    const std::string hostile = "a\"><script>x</script>" + std::string(300, 'h');
    // The Host value holds quotes, a script element and 300 more characters; the index must leave
    // it out and use the loopback address and port instead.
    const RawReply index = RawClient(service.port(), "/", "Host: " + hostile + "\r\n").finish();
    EXPECT_EQ(index.head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(index.body.find("<script>"), std::string::npos);
    EXPECT_NE(index.body.find("http://127.0.0.1:" + std::to_string(service.port()) + "/watch?v=" + id),
              std::string::npos);
    // A further index read shows the service still answers after these requests.
    ASSERT_EQ(indexAddresses(service.port()).size(), 1u) << "the service did not survive";
    ASSERT_EQ(service.stop(), 0);

    const std::string log = service.log();
    // The long token is logged as *** like any other token.
    EXPECT_NE(log.find("&t=*** 403 "), std::string::npos) << log;
    EXPECT_EQ(log.find(longToken.substr(0, 100)), std::string::npos);
    std::istringstream lines(log);
    // Every log line must stay under 300 characters, so neither the long t nor the long id is
    // written out whole.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
}

// The service takes the first two for the parameter t and answers them with the file; the others
// only look like it and are refused. The log hides the token in each.
TEST(VideoServiceFlags, LogHidesTheTokenHoweverItsNameIsWritten)
{
    TempFolder root;
    writeFile(root.path() / "clip.flv", randomBytes(1000, 9));
    ServiceProcess service({"--port", "0", "--library", root.path().string()});
    ASSERT_TRUE(service.started());
    const std::string id = idIn(indexAddresses(service.port()).at("clip"));
    const WatchValues page = fetchWatchPage(service.port(), "/watch?v=" + id);
    ASSERT_FALSE(page.t.empty());
    // %74 is the percent-encoded 't', so it names t, and t placed first also counts. An encoded
    // %u0074, an empty name, a doubled '?', an upper-case T and a name inside encoded spaces are
    // not t, so the token is missing and the answer is 403.
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"/get_video?video_id=" + id + "&%74=" + page.t, "200"},
        {"/get_video?t=" + page.t + "&video_id=" + id, "200"},
        {"/get_video?video_id=" + id + "&%u0074=" + page.t, "403"},
        {"/get_video?video_id=" + id + "&=t=" + page.t, "403"},
        {"/get_video??t=" + page.t + "&video_id=" + id, "403"},
        {"/get_video?video_id=" + id + "&T=" + page.t, "403"},
        {"/get_video?video_id=" + id + "&%20t%20=" + page.t, "403"},
    };
    for (const auto &[target, status] : targets)
        EXPECT_EQ(rawGet(service.port(), target).head.substr(0, 12), "HTTP/1.1 " + status) << target;
    ASSERT_EQ(service.stop(), 0);

    const std::string log = service.log();
    // The token must be absent from the log for all seven requests, the refused ones included.
    EXPECT_EQ(log.find(page.t), std::string::npos) << log;
}

TEST(VideoServiceFlags, HelpDescribesEveryOptionAndMode)
{
    // The first value is the exit code, which must be 0 for --help; the second is the text checked
    // here.
    const auto [code, help] = runToEnd({"--help"});
    EXPECT_EQ(code, 0);
    // Each option, each fault mode in the form the help writes it, the fault= parameter and the
    // stop signal must all be named.
    for (const std::string word :
         {"--port",       "--bind",         "--library",       "--rate",        "--allow-faults",
          "--fault",      "--title",        "--stall-seconds", "cut[:N]",       "chunked",
          "zero-length",  "huge-length",    "negative-length", "stall[:N]",     "http500",
          "status:CODE",  "partial",        "chunked-length",  "double-length", "endless",
          "endless-huge", "title-specials", "title-lt",        "page-endless",  "page-trickle",
          "page-huge:N",  "fault=MODE",     "SIGTERM"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(VideoServiceFlags, BadArgumentsAreRefused)
{
    TempFolder root;
    const std::string folder = root.path().string();
    // Each must exit with 2: no arguments, --library without a value or pointing to a missing
    // folder, a port above 65535 or not a number, a negative rate, an unknown fault mode, a fault
    // or stall seconds without --allow-faults, a fault without '=', a title with an empty file
    // name, and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--library"},
        {"--library", (root.path() / "missing").string()},
        {"--library", folder, "--port", "70000"},
        {"--library", folder, "--port", "http"},
        {"--library", folder, "--rate", "-1"},
        {"--library", folder, "--allow-faults", "--fault", "a.flv=bogus"},
        {"--library", folder, "--fault", "a.flv=cut"},
        {"--library", folder, "--stall-seconds", "5"},
        {"--library", folder, "--fault", "a.flv"},
        {"--library", folder, "--title", "=x"},
        {"--library", folder, "--unknown"},
    };
    for (const auto &arguments : cases) {
        // Joins the arguments with spaces for the failure trace, so a failing row shows which
        // arguments it used.
        std::string shown;
        for (const std::string &argument : arguments)
            shown += argument + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(runToEnd(arguments).first, 2);
    }
}

} // namespace
