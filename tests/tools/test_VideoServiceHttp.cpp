// The video service's layer over the HTTP library, run in this process on a port of its own: what it
// reckons an answer's head to be against what the library sends, the bytes of a file answer cut short,
// connections suspended and resumed from another thread, a stop with connections that were paused, a
// connection cut from outside, the library's own refusals, and the accept policy.

#include "VideoServiceHarness.h"

#include "videoservice/http/Daemon.h"
#include "videoservice/http/ListeningSocket.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace videoservice_test;
using namespace std::chrono_literals;
namespace http = videoservice::http;

// Unwraps a Result, turning a failure into an exception that carries its text. Here it runs inside
// the cases' answer lambdas.
http::Response made(posix::Result<http::Response> response)
{
    if (!response)
        throw std::runtime_error(response.failure().text);
    return std::move(*response);
}

// A handler whose answers come from `route`, recording what happens.
class RecordingHandler final : public http::Handler
{
public:
    // Set before start(). The daemon's threads call it through answer().
    std::function<http::Answer(const http::Request &)> route;
    // Atomic because the test thread writes it while the daemon's threads read it in admit().
    std::atomic<bool> admitting {true};

    // Returning false makes the daemon close the connection without calling opened(); the test at
    // the end checks this.
    bool admit(const http::Address &) override { return admitting; }
    void opened(http::Connection connection) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open.push_back(connection);
        m_changed.notify_all();
    }
    // Removes every equal entry under the lock and counts the close. The notify wakes any thread
    // waiting on m_changed.
    void closed(http::Connection connection) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::erase(m_open, connection);
        ++m_closed;
        m_changed.notify_all();
    }
    http::Answer answer(const http::Request &request) override { return route(request); }
    void ended(const http::Exchange &exchange) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ended.push_back(exchange);
        m_changed.notify_all();
    }

    // The exchanges ended once `count` have (bounded); fewer when they did not in time.
    std::vector<http::Exchange> endedOnce(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Bounded by Eventually. On timeout it returns what has ended so far, so callers check the
        // size themselves.
        m_changed.wait_for(lock, Eventually, [&] { return m_ended.size() >= count; });
        return m_ended;
    }
    // Waits (bounded) until a connection is open; cuts it under the lock closed() takes.
    bool cutTheOpenConnection()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Holding the mutex across the check and cut() keeps closed(), which takes the same mutex,
        // from erasing the entry in between.
        if (!m_changed.wait_for(lock, Eventually, [&] { return !m_open.empty(); }))
            return false;
        m_open.front().cut();
        return true;
    }
    int closedCount()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }
    std::size_t openCount()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_open.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<http::Connection> m_open;
    std::vector<http::Exchange> m_ended;
    int m_closed = 0;
};

// A daemon with its pool of threads on 127.0.0.1, one request per connection.
class HttpLayer : public ::testing::Test
{
protected:
    // Port 0 lets the system choose, and the chosen port is read back. The default of 32 KiB of
    // connection memory is lowered to 8 KiB in the refusal test. oneRequestPerConnection is why
    // each answer says Connection: close.
    void start(std::size_t connectionMemory = 32 * 1024)
    {
        posix::Result<http::ListeningSocket> listening = http::listenOn("127.0.0.1", 0, {64, 0});
        ASSERT_TRUE(listening) << listening.failure().text;
        m_port = listening->port;
        http::DaemonSettings settings;
        settings.listening = std::move(listening->socket);
        settings.connectionMemory = connectionMemory;
        settings.idleTimeout = 5s;
        settings.oneRequestPerConnection = true;
        // handler is declared before m_daemon, so members are destroyed in reverse order and the
        // daemon goes first.
        posix::Result<std::unique_ptr<http::Daemon>> daemon = http::Daemon::start(std::move(settings), handler);
        ASSERT_TRUE(daemon) << daemon.failure().text;
        m_daemon = std::move(*daemon);
    }
    void TearDown() override
    {
        // Null when a test failed before or during start().
        if (m_daemon)
            m_daemon->stop();
    }

    RecordingHandler handler;
    std::unique_ptr<http::Daemon> m_daemon;
    int m_port = 0;
};

struct HeadCase
{
    std::string name;
    std::function<http::Answer()> answer;
};

TEST_F(HttpLayer, TheHeadIsReckonedAsTheLibrarySendsIt)
{
    TempFolder folder;
    writeFile(folder.path() / "file", randomBytes(5000, 1));
    // Opens a fresh descriptor on each call, so each answer gets its own.
    auto file = [&] { return posix::Descriptor(::open((folder.path() / "file").c_str(), O_RDONLY | O_CLOEXEC)); };
    const std::vector<HeadCase> cases = {
        {"a page",
         [] {
             http::Response page = made(http::Response::text("<p>hello</p>"));
             page.header("Content-Type", "text/html; charset=utf-8");
             return http::Answer {200, std::move(page)};
         }},
        {"a refusal", [] { return http::Answer {404, made(http::Response::text("no"))}; }},
        {"an empty page", [] { return http::Answer {200, made(http::Response::text(""))}; }},
        {"a whole file",
         [&] {
             http::Response whole = made(http::Response::file(file(), 0, 5000));
             whole.header("Content-Type", "video/x-flv");
             whole.header("ETag", "\"0123456789abcdef-1388\"");
             whole.header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
             return http::Answer {200, std::move(whole)};
         }},
        {"a part of it",
         [&] {
             // Fifty bytes from offset 100 are bytes 100 to 149, which is what Content-Range
             // states.
             http::Response part = made(http::Response::file(file(), 100, 50));
             part.header("Content-Range", "bytes 100-149/5000");
             return http::Answer {206, std::move(part)};
         }},
        {"a range beyond it",
         [] {
             http::Response refused = made(http::Response::text("beyond"));
             refused.header("Content-Range", "bytes */5000");
             return http::Answer {416, std::move(refused)};
         }},
    };
    // Shared with the route. It changes only after endedOnce has seen the case end, so each
    // request's answer uses the current case.
    std::size_t next = 0;
    handler.route = [&](const http::Request &) { return cases[next].answer(); };
    start();
    for (next = 0; next < cases.size(); ++next) {
        SCOPED_TRACE(cases[next].name);
        const RawReply reply = rawGet(m_port, "/");
        ASSERT_FALSE(reply.head.empty());
        // ended() may run after the client has its reply, so the test waits for the count instead
        // of reading the list at once.
        const std::vector<http::Exchange> ended = handler.endedOnce(next + 1);
        ASSERT_EQ(ended.size(), next + 1);
        // reply.head omits the final CRLF, so the library's count is two bytes more.
        EXPECT_EQ(ended.back().headBytes, reply.head.size() + 2) << reply.head; // the head ends in CRLF CRLF
        EXPECT_TRUE(ended.back().complete);
        EXPECT_EQ(ended.back().bodyBytes, reply.body.size());
        EXPECT_EQ(headerValue(reply, "Connection"), "close");
    }
}

TEST_F(HttpLayer, AFileAnswerCutShortCountsTheBytesTheSystemTook)
{
    TempFolder folder;
    // 8 << 20 is 8388608 bytes, far more than the client reads.
    const std::uint64_t size = 8 << 20;
    writeFile(folder.path() / "big", randomBytes(size, 2));
    handler.route = [&](const http::Request &) {
        return http::Answer {
            200, made(http::Response::file(posix::Descriptor(::open((folder.path() / "big").c_str(), O_RDONLY)), 0, size))};
    };
    start();
    {
        const int fd = connectedSocket(m_port);
        ASSERT_GE(fd, 0);
        // A small receive buffer limits how much the kernel can accept on the client's side, so
        // most of the file is still unsent when the client closes.
        const int small = 16384;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        std::size_t read = 0;
        char buffer[4096];
        // Reads at least 200000 bytes, then closes with the rest of the 8 MiB still pending.
        while (read < 200000) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            read += std::size_t(n);
        }
        ASSERT_GE(read, 200000u);
        ::close(fd);
    }
    const std::vector<http::Exchange> ended = handler.endedOnce(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(ended.front().complete);
    // The client received at least 200000 bytes, so the head and body counts together must reach
    // that.
    EXPECT_GE(ended.front().bodyBytes + ended.front().headBytes, 200000u);
    EXPECT_LT(ended.front().bodyBytes, size);
}

// A body that pauses its connection once and has it resumed by a thread of its own.
class PausingBody final : public http::BodySource
{
public:
    PausingBody(http::Connection connection, std::string body, std::function<void(http::Connection)> pause)
        : m_connection(connection)
        , m_body(std::move(body))
        , m_pause(std::move(pause))
    { }
    // On the first call it suspends its connection, hands it to m_pause and returns 0 bytes. Later
    // calls return data from position, or Cut once m_cut is set. For example, with a 100000-byte
    // body read in 16384-byte calls, the call at position 98304 gets the last 1696 bytes.
    std::ptrdiff_t read(std::uint64_t position, char *buffer, std::size_t size) override
    {
        if (!m_paused) {
            m_paused = true;
            m_connection.suspend();
            m_pause(m_connection);
            return 0;
        }
        if (m_cut)
            return Cut;
        const std::size_t count = std::min<std::size_t>(size, m_body.size() - position);
        std::copy_n(m_body.data() + position, count, buffer);
        return static_cast<std::ptrdiff_t>(count);
    }
    // Static, so it is shared by every PausingBody and lasts across tests in this process; the
    // stop test resets it first. Atomic because the test thread sets it while the daemon's threads
    // read it.
    static inline std::atomic<bool> m_cut {false};

private:
    http::Connection m_connection;
    std::string m_body;
    std::function<void(http::Connection)> m_pause;
    bool m_paused = false;
};

TEST_F(HttpLayer, ASuspendedConnectionIsResumedFromAnotherThread)
{
    const std::string body = randomBytes(100000, 3);
    std::vector<std::thread> resumers;
    std::mutex resumersMutex;
    handler.route = [&](const http::Request &request) {
        auto pause = [&](http::Connection connection) {
            const std::lock_guard<std::mutex> lock(resumersMutex);
            // The thread holds its own copy of the connection and resumes it after 200 ms, which
            // is why the answer must take at least that long.
            resumers.emplace_back([connection] {
                std::this_thread::sleep_for(200ms);
                connection.resume();
            });
        };
        return http::Answer {200, made(http::Response::stream(
                                      body.size(), std::make_unique<PausingBody>(request.connection(), body, pause),
                                      16384))};
    };
    start();
    const auto began = Clock::now();
    const HttpAnswer answer = httpGet(m_port, "/");
    EXPECT_GE(Clock::now() - began, 200ms) << "the answer did not wait for its resumption";
    EXPECT_TRUE(answer.body == body);
    const std::vector<http::Exchange> ended = handler.endedOnce(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(ended.front().complete);
    EXPECT_EQ(ended.front().bodyBytes, body.size());
    // Every thread is joined before the vector is destroyed, since destroying a joinable
    // std::thread terminates the program.
    for (std::thread &resumer : resumers)
        resumer.join();
}

TEST_F(HttpLayer, AStopAfterPausedConnectionsAreResumedEndsAtOnce)
{
    PausingBody::m_cut = false;
    std::vector<http::Connection> paused;
    std::mutex pausedMutex;
    handler.route = [&](const http::Request &request) {
        // Keeps each paused connection for the test to resume later.
        auto pause = [&](http::Connection connection) {
            const std::lock_guard<std::mutex> lock(pausedMutex);
            paused.push_back(connection);
        };
        return http::Answer {200, made(http::Response::stream(
                                      1000, std::make_unique<PausingBody>(request.connection(), std::string(1000, 'x'), pause),
                                      16384))};
    };
    start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 5; ++i)
        clients.push_back(std::make_unique<RawClient>(m_port, "/"));
    // Waits, bounded by Eventually, until all five bodies have paused.
    const auto deadline = Clock::now() + Eventually;
    while (Clock::now() < deadline) {
        {
            const std::lock_guard<std::mutex> lock(pausedMutex);
            if (paused.size() == clients.size())
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    {
        const std::lock_guard<std::mutex> lock(pausedMutex);
        ASSERT_EQ(paused.size(), clients.size());
    }
    // The service's way to stop: each paused body is told to end, resumed, then the daemon stops.
    PausingBody::m_cut = true;
    for (const http::Connection &connection : paused)
        connection.resume();
    const auto stopping = Clock::now();
    m_daemon->stop();
    EXPECT_LT(Clock::now() - stopping, 10s);
    for (auto &client : clients)
        EXPECT_NE(client->finishWithin(10s).end, RawReply::End::StillOpen);
    // Every one of the five connections must reach closed().
    EXPECT_EQ(handler.closedCount(), 5);
}

TEST_F(HttpLayer, AConnectionCutFromOutsideIsClosedByTheLibrary)
{
    handler.route = [](const http::Request &) { return http::Answer {200, made(http::Response::text("x"))}; };
    start();
    RawClient client(m_port);
    // The head is left unfinished, so the connection stays open with no request to answer.
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: "));
    ASSERT_TRUE(handler.cutTheOpenConnection());
    const RawReply reply = client.finishWithin(10s);
    EXPECT_NE(reply.end, RawReply::End::StillOpen);
    // Cut before a request was complete, so nothing was ever sent back.
    EXPECT_TRUE(reply.head.empty());
    const auto deadline = Clock::now() + 10s;
    // closed() may run after the client has seen the end, so the test polls with a 10 s limit.
    while (handler.closedCount() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(handler.closedCount(), 1);
}

TEST_F(HttpLayer, TheLibrarysOwnRefusalsReachTheHandlerUnanswered)
{
    bool asked = false;
    handler.route = [&](const http::Request &) {
        asked = true;
        return http::Answer {200, made(http::Response::text("x"))};
    };
    // 2000 copies of the 8-byte line "X-A: b\r\n" make 16000 bytes, which is more than the 8 KiB
    // set here.
    start(8 * 1024);
    std::string fields;
    for (int i = 0; i < 2000; ++i)
        fields += "X-A: b\r\n";
    RawClient client(m_port);
    client.send("GET /page?t=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n");
    const RawReply reply = client.finishWithin(10s);
    // The library may answer 431 or simply close without a head.
    EXPECT_TRUE(reply.head.empty() || reply.head.substr(0, 12) == "HTTP/1.1 431") << reply.head;
    const std::vector<http::Exchange> ended = handler.endedOnce(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(ended.front().answeredByHandler);
    // The exchange still records the target and the client, even though the handler was never
    // asked.
    EXPECT_EQ(ended.front().target, "/page?t=1");
    EXPECT_EQ(ended.front().client.host(), "127.0.0.1");
    EXPECT_TRUE(ended.front().status == 431 || ended.front().status == 0) << ended.front().status;
}

TEST_F(HttpLayer, AConnectionTheHandlerDoesNotAdmitIsClosedAtOnce)
{
    handler.route = [](const http::Request &) { return http::Answer {200, made(http::Response::text("x"))}; };
    // Set before start(), so the very first connection is refused.
    handler.admitting = false;
    start();
    const RawReply refused = RawClient(m_port, "/").finishWithin(10s);
    EXPECT_NE(refused.end, RawReply::End::StillOpen);
    EXPECT_TRUE(refused.head.empty());
    // A refused connection never reaches opened().
    EXPECT_EQ(handler.openCount(), 0u);
    // The next connection is admitted and answered as normal.
    handler.admitting = true;
    EXPECT_EQ(httpGet(m_port, "/").body, "x");
}

} // namespace
