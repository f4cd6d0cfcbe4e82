// The video service under hostile clients: while each abuse runs, a normal GET of a watch page is
// still answered within a second. Every abuse is bounded in connections and seconds and talks only to
// the service's own port on 127.0.0.1.

#include "VideoServiceHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

namespace {

using namespace videoservice_test;
using namespace std::chrono_literals;

// A normal client must be answered within this, whatever else is going on.
constexpr auto Answered = 1s;
constexpr auto ProbeEvery = 200ms;

// A plain socket that sends nothing of its own accord.
class Socket
{
public:
    // Connects to 127.0.0.1:port; with `wait` false, the connection is only started.
    Socket(int port, bool wait)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            || (!wait && errno == EINPROGRESS);
    }
    ~Socket() { ::close(m_socket); }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    bool connected() const { return m_connected; }
    bool send(const std::string &bytes)
    {
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL)
            == static_cast<ssize_t>(bytes.size());
    }
    // True when the service closed the connection within `limit`.
    bool closedWithin(Clock::duration limit)
    {
        const auto deadline = Clock::now() + limit;
        char buffer[4096];
        while (Clock::now() < deadline) {
            pollfd readable {m_socket, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

private:
    int m_socket = -1;
    bool m_connected = false;
};

// Raises this process's descriptor limit towards `wanted`; the number of descriptors it may use.
std::size_t descriptorsFor(std::size_t wanted)
{
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

class VideoServiceAbuse : public ::testing::Test
{
protected:
    void SetUp() override { start({}); }

    void start(const std::vector<std::string> &extra)
    {
        m_service.reset();
        writeFile(m_root.path() / "clip.flv", randomBytes(100000, 11));
        std::vector<std::string> arguments = {"--port", "0", "--library", m_root.path().string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_service = std::make_unique<ServiceProcess>(arguments);
        ASSERT_TRUE(m_service->started());
        m_watch = "/watch?v=" + idIn(indexAddresses(port()).at("clip"));
        ASSERT_EQ(fetchWatchPage(port(), m_watch).status, 200);
    }

    int port() const { return m_service->port(); }

    // One normal GET of the watch page: true when it was answered 200 within a second.
    bool normalGetAnswered()
    {
        httplib::Client client("127.0.0.1", port());
        client.set_connection_timeout(1, 0);
        client.set_read_timeout(1, 0);
        const auto start = Clock::now();
        const httplib::Result result = client.Get(m_watch.c_str());
        return result && result->status == 200 && Clock::now() - start < Answered;
    }

    // Runs `abuse` on a thread until it returns or `length` has passed (it is told to stop through its
    // flag), probing with normal GETs meanwhile; every probe must be answered in time.
    void expectServedWhile(const std::function<void(const std::atomic<bool> &stop)> &abuse,
                           Clock::duration length)
    {
        std::atomic<bool> stop {false};
        std::atomic<bool> ended {false};
        std::thread abuser([&] {
            abuse(stop);
            ended = true;
        });
        std::this_thread::sleep_for(300ms); // let the abuse begin
        int probes = 0;
        int late = 0;
        const auto deadline = Clock::now() + length;
        do { // at least once, however quickly the abuse ends
            ++probes;
            if (!normalGetAnswered())
                ++late;
            std::this_thread::sleep_for(ProbeEvery);
        } while (Clock::now() < deadline && !ended);
        stop = true;
        abuser.join();
        EXPECT_GT(probes, 0);
        EXPECT_EQ(late, 0) << late << " of " << probes << " normal GETs were not answered within a second";
        EXPECT_TRUE(normalGetAnswered()) << "after the abuse";
    }

    // Sends `start`, `piece` `count` times and `end` on one connection while normal GETs probe the
    // service; the head of the answer. The pieces are spread over about a second, so that the probes
    // fall while the request is still arriving, however fast the loopback is.
    std::string streamedRequest(const std::string &start, const std::string &piece, int count,
                                const std::string &end)
    {
        std::string answer;
        expectServedWhile(
            [&](const std::atomic<bool> &stop) {
                RawClient client(port());
                client.send(start);
                for (int i = 0; i < count && !stop; ++i) {
                    client.send(piece);
                    std::this_thread::sleep_for(1s / count);
                }
                client.send(end);
                answer = client.finish().head;
            },
            Eventually);
        return answer;
    }

    void reportPeakMemory(const char *what) const
    {
        std::cout << "peak resident memory of the service after " << what << ": "
                  << m_service->peakMemoryKiB() << " KiB\n";
    }

    TempFolder m_root;
    std::unique_ptr<ServiceProcess> m_service;
    std::string m_watch;
};

TEST_F(VideoServiceAbuse, HeadersSentAByteAtATime)
{
    constexpr int Connections = 100; // several times the workers a small pool would have
    expectServedWhile(
        [this](const std::atomic<bool> &stop) {
            std::vector<std::unique_ptr<Socket>> slow;
            for (int i = 0; i < Connections; ++i) {
                slow.push_back(std::make_unique<Socket>(port(), true));
                slow.back()->send("GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
            }
            while (!stop) {
                for (auto &socket : slow)
                    socket->send("a");
                std::this_thread::sleep_for(500ms);
            }
        },
        4s);
}

TEST_F(VideoServiceAbuse, ManyIdleConnections)
{
    // Held longer than the kernel defers idle connections (about 3 s), so that their release is seen too.
    const std::size_t connections = std::min<std::size_t>(1000, descriptorsFor(1200) - 100);
    expectServedWhile(
        [&](const std::atomic<bool> &stop) {
            std::vector<std::unique_ptr<Socket>> idle;
            for (std::size_t i = 0; i < connections; ++i)
                idle.push_back(std::make_unique<Socket>(port(), false));
            while (!stop)
                std::this_thread::sleep_for(50ms);
        },
        6s);
}

TEST_F(VideoServiceAbuse, AnUnendingRequestLine)
{
    const std::string answer =
        streamedRequest("GET /", std::string(64 * 1024, 'a'), 256, " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 414") << answer;
    reportPeakMemory("a 16 MiB request line");
}

TEST_F(VideoServiceAbuse, AFloodOfHeaderFields)
{
    std::string fields;
    for (int i = 0; i < 8192; ++i)
        fields += "X-A: b\r\n";
    const std::string answer =
        streamedRequest("GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n", fields, 64, "\r\n");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 431") << answer;
    reportPeakMemory("4 MiB of header fields");
}

TEST_F(VideoServiceAbuse, StalledAnswersLeaveWorkersFree)
{
    start({"--allow-faults", "--stall-seconds", "600"});
    const WatchValues page = fetchWatchPage(port(), m_watch);
    const std::string stalled = "/get_video?video_id=" + page.videoId + "&t=" + page.t + "&fault=stall:1000";
    expectServedWhile(
        [&](const std::atomic<bool> &stop) {
            std::vector<std::unique_ptr<RawClient>> clients;
            for (int i = 0; i < 40; ++i) {
                clients.push_back(std::make_unique<RawClient>(port(), stalled));
                clients.back()->waitForBody(1000);
            }
            while (!stop)
                std::this_thread::sleep_for(50ms);
        },
        3s);
}

struct OversizeCase
{
    std::string name;
    std::string request;
    std::string status;
};

TEST_F(VideoServiceAbuse, OversizeRequestsAreRefused)
{
    const std::string line = "GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::string manyFields;
    for (int i = 0; i < 101; ++i)
        manyFields += "X-" + std::to_string(i) + ": v\r\n";
    std::string largeBlock;
    for (int i = 0; i < 5; ++i)
        largeBlock += "X-" + std::to_string(i) + ": " + std::string(7000, 'v') + "\r\n";
    const std::vector<OversizeCase> cases = {
        {"request line over 8192", "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "414"},
        {"one field over 8000", line + "X-Big: " + std::string(7994, 'v') + "\r\n\r\n", "431"},
        {"one field of 8000", line + "X-Big: " + std::string(7993, 'v') + "\r\n\r\n", "200"},
        {"a field line the library refuses", line + "X-Big: " + std::string(9000, 'v') + "\r\n\r\n", "400"},
        {"101 fields", line + manyFields + "\r\n", "431"},
        {"35 KB of fields", line + largeBlock + "\r\n", "431"},
        {"a 20 KB body",
         "POST " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n"
             + std::string(20000, 'b'),
         "413"},
    };
    for (const OversizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port());
        client.send(c.request);
        const RawReply reply = client.finish();
        EXPECT_EQ(reply.head.substr(0, 12), "HTTP/1.1 " + c.status) << reply.head;
        EXPECT_EQ(reply.end, RawReply::End::Closed);
    }
}

TEST_F(VideoServiceAbuse, OneRequestPerConnection)
{
    const std::string request = "GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    RawClient client(port());
    client.send(request + request);
    const RawReply reply = client.finish();
    EXPECT_EQ(headerValue(reply, "Connection"), "close");
    EXPECT_EQ(reply.end, RawReply::End::Closed);
    EXPECT_EQ(reply.body.find("HTTP/1.1 "), std::string::npos) << "a second request was answered";
}

TEST_F(VideoServiceAbuse, ASilentConnectionIsClosed)
{
    Socket silent(port(), true);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.closedWithin(10s));
}

} // namespace
