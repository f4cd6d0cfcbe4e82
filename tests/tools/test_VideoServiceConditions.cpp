// The video service's HTTP rules beyond ranges: conditional requests (304 and 412), request targets in
// absolute form, control characters inside header fields, an IPv6 address to listen on, and If-Range
// by a date only where that date names one version. The built executable, spoken to over loopback.

#include "VideoServiceHarness.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace videoservice_test;
using namespace std::chrono_literals;

// Formats a time as the fixed HTTP date in UTC, for example "Thu, 01 Jan 1970 00:00:00 GMT" for
// time 0. The tests compare it with the service's Last-Modified as plain strings, so the service
// must send exactly this form.
std::string httpDateOf(std::time_t time)
{
    std::tm parts {};
    ::gmtime_r(&time, &parts);
    char text[64];
    // The fixed form is 29 characters, so 64 leaves ample room. %a and %b give English
    // abbreviations only under the default C locale, which this program does not change.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// One service on a library of one file whose modification time lies an hour back.
class VideoServiceConditions : public ::testing::Test
{
protected:
    // The order matters: the file's time is set before the first GET, so the ETag and
    // Last-Modified read back here already describe that time.
    void SetUp() override
    {
        m_content = randomBytes(50000, 31);
        writeFile(m_root.path() / "clip.flv", m_content);
        // An hour back, so the date is well over a second old. The If-Range test needs that for
        // its 206, and m_modified + 60 still lies in the past.
        m_modified = std::time(nullptr) - 3600;
        setModified(m_root.path() / "clip.flv", m_modified);
        // Port 0 lets the system pick a port, which port() reads back. --allow-faults is what lets
        // the &fault= parameter at the end of the conditions test take effect.
        m_service = std::make_unique<ServiceProcess>(std::vector<std::string> {
            "--port", "0", "--library", m_root.path().string(), "--allow-faults"});
        ASSERT_TRUE(m_service->started());
        // The video address needs the token from the watch page, so the index is read first, then
        // the watch page of the entry titled "clip".
        m_watch = "/watch?v=" + idIn(indexAddresses(port()).at("clip"));
        const WatchValues page = fetchWatchPage(port(), m_watch);
        m_token = page.t;
        m_target = "/get_video?video_id=" + page.videoId + "&t=" + page.t;
        const HttpAnswer whole = httpGet(port(), m_target);
        ASSERT_EQ(whole.status, 200);
        m_tag = whole.header("ETag");
        // The cases below build their dates with httpDateOf, so they only mean anything if the
        // service's date equals it exactly.
        ASSERT_EQ(whole.header("Last-Modified"), httpDateOf(m_modified));
    }

    // Sets both the access and the modification time to whole seconds. An ASSERT inside a void
    // helper returns only from the helper, so the caller carries on after a failure here.
    static void setModified(const fs::path &path, std::time_t when)
    {
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    int port() const { return m_service->port(); }

    TempFolder m_root;
    std::unique_ptr<ServiceProcess> m_service;
    std::string m_content;
    std::time_t m_modified = 0;
    std::string m_watch;
    std::string m_token;
    std::string m_target;
    std::string m_tag;
};

// Shared with the control-character test. headers holds whole extra header lines, each ending in
// CRLF.
struct ConditionCase
{
    std::string name;
    std::string headers;
    int status;
};

TEST_F(VideoServiceConditions, ConditionalHeadersAnswer304And412AsHttpOrdersThem)
{
    const std::string date = httpDateOf(m_modified);
    // One second earlier makes If-Modified-Since find the file changed (200) and
    // If-Unmodified-Since fail (412). Sixty seconds later is still before now, because the file is
    // an hour old.
    const std::string before = httpDateOf(m_modified - 1);
    const std::string after = httpDateOf(m_modified + 60);
    const std::string weak = "W/" + m_tag;
    // The cases compare If-None-Match weakly, so the W/ form still matches, and If-Match strongly,
    // so it does not. A star matches the existing file, and an unreadable tag or date is ignored.
    // A present If-None-Match overrides If-Modified-Since, and a failed If-Match decides before
    // any If-None-Match is checked.
    const std::vector<ConditionCase> cases = {
        {"If-None-Match with the tag", "If-None-Match: " + m_tag + "\r\n", 304},
        {"If-None-Match with the tag made weak", "If-None-Match: " + weak + "\r\n", 304},
        {"If-None-Match with the tag in a list", "If-None-Match: \"a\", " + m_tag + " , \"b\"\r\n", 304},
        {"If-None-Match with a star", "If-None-Match: *\r\n", 304},
        {"If-None-Match with another tag", "If-None-Match: \"other\"\r\n", 200},
        {"If-None-Match that is no tag", "If-None-Match: nonsense\r\n", 200},
        {"If-Modified-Since its date", "If-Modified-Since: " + date + "\r\n", 304},
        {"If-Modified-Since a later date", "If-Modified-Since: " + after + "\r\n", 304},
        {"If-Modified-Since an earlier date", "If-Modified-Since: " + before + "\r\n", 200},
        {"If-Modified-Since that is no date", "If-Modified-Since: yesterday\r\n", 200},
        {"If-None-Match counts before If-Modified-Since",
         "If-None-Match: \"other\"\r\nIf-Modified-Since: " + date + "\r\n", 200},
        {"If-Match with the tag", "If-Match: " + m_tag + "\r\n", 200},
        {"If-Match with a star", "If-Match: *\r\n", 200},
        {"If-Match with another tag", "If-Match: \"other\"\r\n", 412},
        {"If-Match with the tag made weak", "If-Match: " + weak + "\r\n", 412},
        {"If-Unmodified-Since its date", "If-Unmodified-Since: " + date + "\r\n", 200},
        {"If-Unmodified-Since an earlier date", "If-Unmodified-Since: " + before + "\r\n", 412},
        {"If-Match counts before If-Unmodified-Since",
         "If-Match: " + m_tag + "\r\nIf-Unmodified-Since: " + before + "\r\n", 200},
        {"a failed If-Match before a matching If-None-Match",
         "If-Match: \"other\"\r\nIf-None-Match: " + m_tag + "\r\n", 412},
        {"If-None-Match before a range", "If-None-Match: " + m_tag + "\r\nRange: bytes=0-9\r\n", 304},
        {"a range after a holding If-Match", "If-Match: " + m_tag + "\r\nRange: bytes=0-9\r\n", 206},
    };
    // Each case gets its own connection, so no earlier answer can affect the next.
    for (const ConditionCase &c : cases) {
        SCOPED_TRACE(c.name);
        const RawReply reply = RawClient(port(), m_target, c.headers).finish();
        // Twelve characters are "HTTP/1.1 " plus the three-digit status, for example "HTTP/1.1
        // 412".
        ASSERT_EQ(reply.head.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << reply.head;
        // Every status, 304 and 412 included, must still carry both validators.
        EXPECT_EQ(headerValue(reply, "ETag"), m_tag);
        EXPECT_EQ(headerValue(reply, "Last-Modified"), date);
        EXPECT_EQ(reply.end, RawReply::End::Closed);
        if (c.status == 304) {
            EXPECT_TRUE(reply.body.empty()) << "a 304 carries no body";
            const std::string length = headerValue(reply, "Content-Length");
            // When a 304 sends a length, it must be the file's 50000 bytes, never 0.
            EXPECT_TRUE(length.empty() || length == std::to_string(m_content.size()))
                << "a 304's length, when sent, is the file's: " << length;
        } else if (c.status == 200) {
            EXPECT_TRUE(reply.body == m_content);
        } else if (c.status == 206) {
            EXPECT_TRUE(reply.body == m_content.substr(0, 10));
        } else {
            // A 412 must not carry the file; its first 16 bytes must not appear anywhere in the
            // body.
            EXPECT_EQ(reply.body.find(m_content.substr(0, 16)), std::string::npos);
        }
    }

    // HEAD is a GET without its body: the same 304.
    RawClient head(port());
    head.send("HEAD " + m_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + m_tag
              + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.finish().head.substr(0, 12), "HTTP/1.1 304");
    // A fault's answer is what the fault says, whatever the conditions.
    const RawReply cut = RawClient(port(), m_target + "&fault=cut:100", "If-None-Match: " + m_tag + "\r\n").finish();
    EXPECT_EQ(cut.head.substr(0, 12), "HTTP/1.1 200") << cut.head;
    EXPECT_TRUE(cut.body == m_content.substr(0, 100));
}

// A date names one version of a file only when the file was not changed again within that second: a
// file whose time is not at least a second past is sent whole under If-Range by its date, one changed
// longer ago gets its range.
TEST_F(VideoServiceConditions, IfRangeByADateHoldsOnlyWhenTheDateIsStrong)
{
    // Bytes 100 to 199 inclusive are 100 bytes, hence substr(100, 100) below.
    const std::string range = "Range: bytes=100-199\r\n";
    // The date is an hour old, so it names one version and the range is served.
    const RawReply old = RawClient(port(), m_target, range + "If-Range: " + httpDateOf(m_modified) + "\r\n").finish();
    EXPECT_EQ(old.head.substr(0, 12), "HTTP/1.1 206") << old.head;
    EXPECT_TRUE(old.body == m_content.substr(100, 100));

    // Changed within the present second (here: a time ahead of the clock, as a second machine's may be,
    // so that no slowness of this one can make it a second old): its date may name two versions.
    const std::string changed = randomBytes(50000, 32);
    writeFile(m_root.path() / "clip.flv", changed);
    // Two minutes ahead, so the time cannot become a second old while the test runs, however slow
    // the machine is.
    setModified(m_root.path() / "clip.flv", std::time(nullptr) + 120);
    // Reads the new validators back from the service instead of computing them here.
    const HttpAnswer fresh = httpGet(m_service->port(), m_target);
    const std::string freshDate = fresh.header("Last-Modified");
    const RawReply weakDate = RawClient(port(), m_target, range + "If-Range: " + freshDate + "\r\n").finish();
    // The date is too recent to name one version, so the range is ignored and the whole new
    // content is sent.
    EXPECT_EQ(weakDate.head.substr(0, 12), "HTTP/1.1 200") << weakDate.head;
    EXPECT_TRUE(weakDate.body == changed);
    // Its tag still names it exactly.
    const RawReply byTag =
        RawClient(port(), m_target, range + "If-Range: " + fresh.header("ETag") + "\r\n").finish();
    EXPECT_EQ(byTag.head.substr(0, 12), "HTTP/1.1 206") << byTag.head;
    EXPECT_TRUE(byTag.body == changed.substr(100, 100));
}

TEST_F(VideoServiceConditions, AbsoluteFormTargetsAreRoutedByTheirPath)
{
    // The authority is host and port, placed between the scheme and the path.
    const std::string authority = "127.0.0.1:" + std::to_string(port());
    // The scheme is matched without regard to case, so both spellings must route the same way.
    for (const std::string scheme : {"http://", "HTTP://"}) {
        SCOPED_TRACE(scheme);
        const HttpAnswer page = httpGet(port(), scheme + authority + m_watch);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(firstCapture(page.body, TitlePattern), "clip");
        const HttpAnswer video = httpGet(port(), scheme + authority + m_target);
        EXPECT_EQ(video.status, 200);
        EXPECT_TRUE(video.body == m_content);
        // An absolute target is still routed by its path, so an unknown path gets a 404 rather
        // than some default page.
        const HttpAnswer missing = httpGet(port(), scheme + authority + "/nothing");
        EXPECT_EQ(missing.status, 404);
    }
    // The index's addresses name the host of the target, not that of the Host header.
    const HttpAnswer index = httpGet(port(), "http://videos.example:8780/");
    EXPECT_EQ(index.status, 200);
    // The index's links must carry the target's authority, videos.example:8780, which is not the
    // address the service listens on.
    EXPECT_NE(index.body.find("http://videos.example:8780/watch?v="), std::string::npos) << index.body;
    // No slash after the authority, so the path is empty.
    const HttpAnswer bare = httpGet(port(), "http://" + authority);
    EXPECT_EQ(bare.status, 200) << "an absolute target without a path names the index";
    // The token is hidden in the log however the target is written.
    ASSERT_EQ(m_service->stop(), 0);
    const std::string log = m_service->log();
    EXPECT_EQ(log.find(m_token), std::string::npos) << log;
}

TEST_F(VideoServiceConditions, AControlCharacterInAFieldValueIsRefused)
{
    // A tab is allowed in a field value, and so are bytes at or above 0x80. Other bytes below
    // 0x20, and DEL, are refused. The literals are split because a \x escape would otherwise
    // swallow the following hex digit: "\x01b" would be one escape, not two characters.
    const std::vector<ConditionCase> cases = {
        {"a control character", "X-Note: a\x01" "b\r\n", 400},
        {"DEL", "X-Note: a\x7f" "b\r\n", 400},
        {"an escape", "X-Note: \x1b[31m\r\n", 400},
        {"a tab", "X-Note: a\tb\r\n", 200},
        {"bytes beyond ASCII", "X-Note: caf\xc3\xa9\r\n", 200},
    };
    for (const ConditionCase &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port());
        client.send("GET " + m_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "Connection: close\r\n\r\n");
        const RawReply reply = client.finish();
        EXPECT_EQ(reply.head.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << reply.head;
        // Refused requests may end by close or by reset, but the connection must not be left open.
        EXPECT_NE(reply.end, RawReply::End::StillOpen);
        if (c.status == 200) {
            EXPECT_TRUE(reply.body == m_content);
        }
    }
}

// A TCP connection to [::1]:port; -1 where this machine has no IPv6 loopback.
int connectedV6(int port)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    // The port goes in network byte order. The cast keeps only its low 16 bits.
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Probes for IPv6 loopback by binding to [::1] with port 0 (the zeroed field). The socket is
// closed at once, so nothing stays held.
bool ipv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST(VideoServiceBind, ABracketedIpv6AddressIsTakenAsTheAddress)
{
    if (!ipv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    TempFolder root;
    writeFile(root.path() / "clip.flv", "x");
    // The bare and bracketed forms must both give the same listening line, with brackets added
    // exactly once.
    for (const std::string address : {"[::1]", "::1"}) {
        SCOPED_TRACE(address);
        ServiceProcess service({"--port", "0", "--bind", address, "--library", root.path().string()});
        std::smatch match;
        const std::string &first = service.firstLine();
        // The group captures the port the system chose, which the connection below uses.
        ASSERT_TRUE(std::regex_search(first, match, std::regex("^Listening on http://\\[::1\\]:([0-9]+)/$")))
            << first << "\n"
            << service.log();
        const int fd = connectedV6(std::stoi(match[1].str()));
        ASSERT_GE(fd, 0);
        const std::string request = "GET / HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string answer;
        char buffer[4096];
        // Reads until the service closes, which Connection: close asks for, or until an error.
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
        EXPECT_EQ(service.stop(), 0);
        // A doubled bracket anywhere in the log would show the address was wrapped twice.
        EXPECT_EQ(service.log().find("[["), std::string::npos) << service.log();
    }
    // A taken address is told without doubled brackets.
    ServiceProcess first({"--port", "0", "--bind", "[::1]", "--library", root.path().string()});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(first.firstLine(), match, std::regex(":([0-9]+)/$")));
    // Same address and port while the first service still holds them, so this one cannot listen.
    ServiceProcess second({"--port", match[1].str(), "--bind", "[::1]", "--library", root.path().string()});
    EXPECT_EQ(second.waitForExit(10s), 1);
    // The message must show the address with single brackets, followed by the system's error text.
    EXPECT_NE(second.log().find("cannot listen on [::1]:" + match[1].str() + ": Address already in use"),
              std::string::npos)
        << second.log();
}

} // namespace
