// The video service under hostile clients: while each abuse runs, a normal GET of a watch page from
// 127.0.0.1 is still answered (within a generous bound; bench_VideoService reports the real figures)
// and the service's resident memory stays small. Every abuse is bounded in connections and seconds,
// and talks only to the service's own port on 127.0.0.1, from 127.0.0.1 or from 127.0.0.2 to 127.0.0.6
// (the stand-ins for other machines).

#include "VideoServiceHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <netinet/tcp.h>
#include <thread>

namespace {

using namespace videoservice_test;
using namespace std::chrono_literals;

// A normal client must be answered within this, whatever else is going on (a liveness bound for a
// loaded machine, not a speed target).
constexpr auto Answered = 2s;
constexpr auto ProbeEvery = 200ms;
// The most resident memory the service may take (VmHWM, KiB): 32 MB.
constexpr long MemoryCeilingKiB = 32'000'000 / 1024;
// Connections from one address the service takes at once (the program's own addresses aside).
constexpr std::size_t PerAddress = 64;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// A plain socket that sends nothing of its own accord.
class Socket
{
public:
    // Connects to 127.0.0.1:port from `from` (see connectedSocket()); with `wait` false the connection is
    // only started.
    Socket(int port, const std::string &from, bool wait)
        : m_socket(connectedSocket(port, from, wait))
    { }
    ~Socket()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    int fd() const { return m_socket; }
    bool connected() const { return m_socket >= 0; }
    bool send(const std::string &bytes)
    {
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // True when the service closed (or reset) the connection within `limit`.
    bool closedWithin(Clock::duration limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (closedNow(100ms))
                return true;
        }
        return false;
    }
    // Waits up to `wait` for the connection to end; true when it has (anything it sends is read away).
    bool closedNow(Clock::duration wait)
    {
        pollfd readable {m_socket, POLLIN, 0};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        if (::poll(&readable, 1, static_cast<int>(ms)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }

private:
    int m_socket = -1;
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

// The sum of the counts in the log's "N refused ... more, not logged" lines.
std::uint64_t leftOutInLog(const std::string &log)
{
    std::uint64_t total = 0;
    const std::regex line("quendal-videoservice: ([0-9]+) refused request\\(s\\) or connection\\(s\\) more, not logged");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        total += std::stoull((*it)[1].str());
    return total;
}

std::size_t linesHolding(const std::string &log, const std::string &part)
{
    std::size_t count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// Connections that send their request line at once and then one byte of a header field every two
// seconds, each from one of `from` in turn: when each was closed by the service.
struct Trickle
{
    std::size_t connections = 0;
    std::size_t openAfterSixSeconds = 0; // past the idle time-out: the ones the service took
    std::size_t closedInTime = 0; // closed by the service within 14 s of their start
    Clock::duration earliestCut = Clock::duration::max(); // among those open after six seconds
    Clock::duration latestCut = Clock::duration::zero();
};

Trickle trickle(int port, const std::string &target, const std::vector<std::string> &from, std::size_t count)
{
    struct Client
    {
        std::unique_ptr<Socket> socket;
        Clock::time_point start;
        std::optional<Clock::time_point> closed;
        bool openAtSix = false;
    };
    std::vector<Client> clients;
    for (std::size_t i = 0; i < count; ++i) {
        Client client {std::make_unique<Socket>(port, from[i % from.size()], true), Clock::now(), std::nullopt};
        if (client.socket->connected())
            client.socket->send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        clients.push_back(std::move(client));
    }
    const auto began = Clock::now();
    auto nextByte = began + 2s;
    while (Clock::now() < began + 15s) {
        std::vector<pollfd> open;
        std::vector<Client *> owners;
        for (Client &client : clients) {
            if (!client.closed && client.socket->connected()) {
                open.push_back({client.socket->fd(), POLLIN, 0});
                owners.push_back(&client);
            }
        }
        if (open.empty())
            break;
        ::poll(open.data(), open.size(), 50);
        const auto now = Clock::now();
        for (std::size_t i = 0; i < open.size(); ++i) {
            Client &client = *owners[i];
            if (open[i].revents != 0 && client.socket->closedNow(0ms))
                client.closed = now;
            else if (!client.openAtSix && now - client.start >= 6s)
                client.openAtSix = true;
        }
        if (now >= nextByte) {
            for (Client *client : owners) {
                if (!client->closed)
                    client->socket->send("a");
            }
            nextByte += 2s;
        }
    }
    Trickle result;
    result.connections = clients.size();
    for (const Client &client : clients) {
        result.openAfterSixSeconds += client.openAtSix ? 1 : 0;
        if (client.closed && *client.closed - client.start <= 14s)
            ++result.closedInTime;
        if (client.openAtSix && client.closed) {
            result.earliestCut = std::min(result.earliestCut, *client.closed - client.start);
            result.latestCut = std::max(result.latestCut, *client.closed - client.start);
        }
    }
    return result;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void report(const Trickle &result)
{
    std::cout << result.openAfterSixSeconds << " of " << result.connections << " taken; ";
    if (result.earliestCut == Clock::duration::max())
        std::cout << "none of them cut\n";
    else
        std::cout << "cut after " << seconds(result.earliestCut) << " to " << seconds(result.latestCut) << " s\n";
}

class VideoServiceAbuse : public ::testing::Test
{
protected:
    void SetUp() override { start({}); }

    void start(const std::vector<std::string> &extra, std::size_t bigFile = 0)
    {
        m_service.reset();
        writeFile(m_root.path() / "clip.flv", randomBytes(100000, 11));
        if (bigFile > 0)
            writeFile(m_root.path() / "big.flv", randomBytes(bigFile, 12));
        std::vector<std::string> arguments = {"--port", "0", "--library", m_root.path().string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_service = std::make_unique<ServiceProcess>(arguments);
        ASSERT_TRUE(m_service->started());
        m_watch = "/watch?v=" + idIn(indexAddresses(port()).at("clip"));
        ASSERT_EQ(fetchWatchPage(port(), m_watch).status, 200);
    }

    int port() const { return m_service->port(); }

    // One normal GET of the watch page from 127.0.0.1: true when it was answered 200, whole, in time.
    bool normalGetAnswered()
    {
        const auto start = Clock::now();
        const RawReply reply = RawClient(port(), m_watch).finishWithin(Answered);
        const auto took = Clock::now() - start;
        {
            const std::lock_guard<std::mutex> lock(m_probeMutex);
            m_slowestProbe = std::max(m_slowestProbe, took);
        }
        return reply.head.substr(0, 15) == "HTTP/1.1 200 OK" && reply.end == RawReply::End::Closed
            && reply.body.ends_with("</html>\n") && took < Answered;
    }

    // Runs `abuse` on a thread until it returns or `length` has passed (it is told to stop through its
    // flag), probing with normal GETs meanwhile; every probe must be answered in time.
    void expectServedWhile(const std::function<void(const std::atomic<bool> &stop)> &abuse,
                           Clock::duration length)
    {
        m_slowestProbe = Clock::duration::zero();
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
        EXPECT_EQ(late, 0) << late << " of " << probes << " normal GETs were not answered within "
                           << seconds(Answered) << " s";
        EXPECT_TRUE(normalGetAnswered()) << "after the abuse";
        std::cout << probes << " normal GETs, the slowest answered in " << seconds(m_slowestProbe) << " s\n";
    }

    // The service's peak resident memory stayed under the ceiling (not checked in a sanitized build,
    // whose shadow memory alone is larger).
    void expectSmallMemory(const char *what) const
    {
        const long peak = m_service->peakMemoryKiB();
        std::cout << "peak resident memory of the service after " << what << ": " << peak << " KiB\n";
        if (!Sanitized) {
            EXPECT_LT(peak, MemoryCeilingKiB) << what;
        }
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
                    if (!client.send(piece))
                        break; // the service has closed the connection
                    std::this_thread::sleep_for(1s / count);
                }
                client.send(end);
                answer = client.finish().head;
            },
            Eventually);
        return answer;
    }

    // `clients` connections at once, each sending `start` and then `piece` until `total` bytes have gone
    // or the service stops taking them, again and again for three seconds; what each got back.
    std::vector<RawReply> oversizeRequests(int clients, const std::string &start, const std::string &piece,
                                           std::size_t total)
    {
        std::vector<RawReply> replies;
        std::mutex repliesMutex;
        expectServedWhile(
            [&](const std::atomic<bool> &stop) {
                std::vector<std::thread> senders;
                for (int i = 0; i < clients; ++i) {
                    senders.emplace_back([&] {
                        do {
                            RawClient client(port());
                            client.send(start);
                            for (std::size_t sent = start.size(); sent < total && !stop; sent += piece.size()) {
                                if (!client.send(piece))
                                    break; // the service has closed the connection
                            }
                            const RawReply reply = client.finishWithin(20s);
                            const std::lock_guard<std::mutex> lock(repliesMutex);
                            replies.push_back(reply);
                            std::this_thread::sleep_for(50ms);
                        } while (!stop);
                    });
                }
                for (std::thread &sender : senders)
                    sender.join();
            },
            3s);
        std::cout << replies.size() << " oversize requests sent\n";
        return replies;
    }

    TempFolder m_root;
    std::unique_ptr<ServiceProcess> m_service;
    std::string m_watch;
    std::mutex m_probeMutex;
    Clock::duration m_slowestProbe {};
};

TEST_F(VideoServiceAbuse, HeadersSentAByteAtATime)
{
    constexpr int Connections = 100;
    expectServedWhile(
        [this](const std::atomic<bool> &stop) {
            std::vector<std::unique_ptr<Socket>> slow;
            for (int i = 0; i < Connections; ++i) {
                slow.push_back(std::make_unique<Socket>(port(), std::string(), true));
                slow.back()->send("GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
            }
            while (!stop) {
                for (auto &socket : slow)
                    socket->send("a");
                std::this_thread::sleep_for(500ms);
            }
        },
        4s);
    expectSmallMemory("100 clients sending their headers a byte at a time");
}

// 300 clients from one other machine trickle their heads in: the service takes 64 of them, refuses the
// rest at once, cuts the 64 when their heads have not come within 10 s, and says so in a few lines.
TEST_F(VideoServiceAbuse, TricklingClientsFromOneAddressAreLimitedAndCut)
{
    Trickle result;
    expectServedWhile([&](const std::atomic<bool> &) { result = trickle(port(), m_watch, {"127.0.0.2"}, 300); },
                      Eventually);
    report(result);
    EXPECT_EQ(result.connections, 300u);
    EXPECT_EQ(result.openAfterSixSeconds, PerAddress);
    EXPECT_EQ(result.closedInTime, 300u) << "a trickling client was not cut by 14 s";
    EXPECT_GE(result.earliestCut, 9s) << "a client was cut before its head had had 10 s";
    expectSmallMemory("300 trickling clients from 127.0.0.2");

    // The refusals are told in a few lines, and the rest counted.
    ASSERT_EQ(m_service->stop(), 0);
    const std::string log = m_service->log();
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 120) << log;
    EXPECT_GE(linesHolding(log, "refused a connection from 127.0.0.2: 64 are open from that address"), 1u) << log;
    EXPECT_GT(leftOutInLog(log), 0u) << log;
}

// 300 clients spread over five other machines (60 each, within the limit) are all taken, and all cut at
// their head's time.
TEST_F(VideoServiceAbuse, TricklingClientsFromSeveralAddressesAreAllCut)
{
    Trickle result;
    expectServedWhile(
        [&](const std::atomic<bool> &) {
            result = trickle(port(), m_watch, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}, 300);
        },
        Eventually);
    report(result);
    EXPECT_EQ(result.openAfterSixSeconds, 300u);
    EXPECT_EQ(result.closedInTime, 300u) << "a trickling client was not cut by 14 s";
    EXPECT_GE(result.earliestCut, 9s) << "a client was cut before its head had had 10 s";
    expectSmallMemory("300 trickling clients from 127.0.0.2 to 127.0.0.6");
}

// 2300 clients trickle their heads in from 40 other machines (under 64 each): together they hold no more
// than the total less the room kept, so a normal GET from this machine is answered throughout, and so is
// the first connection of an address that holds none.
TEST_F(VideoServiceAbuse, RoomIsKeptForThisMachineWhileManyAddressesTrickle)
{
    constexpr std::size_t Connections = 2300;
    ASSERT_GE(descriptorsFor(Connections + 300), Connections + 200) << "this process may not open 2300 connections";
    std::vector<std::string> from;
    for (int i = 0; i < 40; ++i)
        from.push_back("127.0.1." + std::to_string(10 + i));
    Trickle result;
    std::atomic<int> newcomers {0};
    std::atomic<int> newcomersAnswered {0};
    expectServedWhile(
        [&](const std::atomic<bool> &) {
            std::thread newcomer([&] {
                // While the trickle holds its connections, new addresses come one by one.
                std::this_thread::sleep_for(3s);
                for (int i = 0; i < 5; ++i) {
                    ++newcomers;
                    RawClient client(port(), From {"127.0.2." + std::to_string(10 + i)});
                    client.send("GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
                    if (client.finishWithin(Answered).head.substr(0, 15) == "HTTP/1.1 200 OK")
                        ++newcomersAnswered;
                    std::this_thread::sleep_for(500ms);
                }
            });
            result = trickle(port(), m_watch, from, Connections);
            newcomer.join();
        },
        Eventually);
    report(result);
    EXPECT_EQ(result.connections, Connections);
    EXPECT_LE(result.openAfterSixSeconds, 1800u) << "other machines took the room kept for this one";
    EXPECT_GE(result.openAfterSixSeconds, 1000u) << "the service took too few to show anything";
    EXPECT_EQ(newcomersAnswered.load(), newcomers.load()) << "a first connection from a new address found no room";
    expectSmallMemory("2300 trickling clients from 40 addresses");
    ASSERT_EQ(m_service->stop(), 0);
    EXPECT_GE(linesHolding(m_service->log(), "are open from other machines"), 1u) << m_service->log();
}

TEST_F(VideoServiceAbuse, ManyIdleConnectionsAreServedAroundAndClosed)
{
    const std::size_t connections = std::min<std::size_t>(1000, descriptorsFor(1200) - 100);
    ASSERT_GE(connections, 1000u) << "this process may not open 1000 connections";
    std::vector<std::unique_ptr<Socket>> idle;
    expectServedWhile(
        [&](const std::atomic<bool> &stop) {
            for (std::size_t i = 0; i < connections; ++i)
                idle.push_back(std::make_unique<Socket>(port(), std::string(), false));
            while (!stop)
                std::this_thread::sleep_for(50ms);
        },
        4s);
    expectSmallMemory("1000 idle connections");
    // Each is closed once it has been idle for the service's time-out (after the kernel's wait).
    const auto deadline = Clock::now() + 30s;
    std::size_t closed = 0;
    for (auto &socket : idle) {
        if (socket->connected() && socket->closedWithin(std::max<Clock::duration>(deadline - Clock::now(), 10ms)))
            ++closed;
    }
    EXPECT_EQ(closed, connections) << "idle connections were left open";
}

TEST_F(VideoServiceAbuse, AnUnendingRequestLine)
{
    const std::string answer =
        streamedRequest("GET /", std::string(64 * 1024, 'a'), 256, " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Refused with 414, or closed once the line outgrows the connection's memory.
    EXPECT_TRUE(answer.empty() || answer.substr(0, 12) == "HTTP/1.1 414") << answer;
    expectSmallMemory("a 16 MiB request line");
}

TEST_F(VideoServiceAbuse, AFloodOfHeaderFields)
{
    std::string fields;
    for (int i = 0; i < 8192; ++i)
        fields += "X-A: b\r\n";
    const std::string answer =
        streamedRequest("GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n", fields, 64, "\r\n");
    EXPECT_TRUE(answer.empty() || answer.substr(0, 12) == "HTTP/1.1 431") << answer;
    expectSmallMemory("4 MiB of header fields");
}

TEST_F(VideoServiceAbuse, SixtyFourHugeRequestLinesAtOnce)
{
    const std::vector<RawReply> replies =
        oversizeRequests(64, "GET /", std::string(64 * 1024, 'a'), std::size_t(16) << 20);
    for (const RawReply &reply : replies) {
        EXPECT_TRUE(reply.head.empty() || reply.head.substr(0, 12) == "HTTP/1.1 414") << reply.head;
        EXPECT_NE(reply.end, RawReply::End::StillOpen);
    }
    expectSmallMemory("64 request lines of 16 MiB at once");
}

TEST_F(VideoServiceAbuse, SixtyFourHugeHeaderBlocksAtOnce)
{
    std::string fields;
    for (int i = 0; i < 8192; ++i)
        fields += "X-A: b\r\n";
    const std::vector<RawReply> replies =
        oversizeRequests(64, "GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n", fields, std::size_t(4) << 20);
    for (const RawReply &reply : replies) {
        EXPECT_TRUE(reply.head.empty() || reply.head.substr(0, 12) == "HTTP/1.1 431") << reply.head;
        EXPECT_NE(reply.end, RawReply::End::StillOpen);
    }
    expectSmallMemory("64 header blocks of 4 MiB at once");
}

TEST_F(VideoServiceAbuse, StalledAnswersLeaveTheServiceFree)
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
    expectSmallMemory("40 stalled answers");
}

// Clients that take their downloads a kilobyte at a time hold connections, never the service.
TEST_F(VideoServiceAbuse, SlowReadersLeaveTheServiceFree)
{
    start({}, std::size_t(4) << 20);
    const std::string big = "/get_video?video_id=" + idIn(indexAddresses(port()).at("big")) + "&t="
        + fetchWatchPage(port(), "/watch?v=" + idIn(indexAddresses(port()).at("big"))).t;
    std::atomic<std::size_t> received {0};
    expectServedWhile(
        [&](const std::atomic<bool> &stop) {
            std::vector<std::unique_ptr<Socket>> readers;
            for (int i = 0; i < 40; ++i) {
                auto reader = std::make_unique<Socket>(port(), std::string(), true);
                const int small = 4096;
                ::setsockopt(reader->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                reader->send("GET " + big + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                readers.push_back(std::move(reader));
            }
            while (!stop) {
                for (auto &reader : readers) {
                    char piece[1024];
                    const ssize_t n = ::recv(reader->fd(), piece, sizeof piece, MSG_DONTWAIT);
                    if (n > 0)
                        received += static_cast<std::size_t>(n);
                }
                std::this_thread::sleep_for(100ms);
            }
        },
        3s);
    EXPECT_GT(received.load(), 0u) << "the slow readers got nothing";
    expectSmallMemory("40 slow readers");
}

// A burst of refused requests leaves a few lines in the log and one count of the rest: nothing is
// lost, nothing floods.
TEST_F(VideoServiceAbuse, RefusedRequestsDoNotFloodTheLog)
{
    constexpr int Requests = 300;
    const auto began = Clock::now();
    for (int i = 0; i < Requests; ++i)
        ASSERT_EQ(rawGet(port(), "/nothing-" + std::to_string(i)).head.substr(0, 12), "HTTP/1.1 404");
    const double took = seconds(Clock::now() - began);
    ASSERT_EQ(m_service->stop(), 0);
    const std::string log = m_service->log();
    const std::size_t written = linesHolding(log, " GET /nothing-");
    EXPECT_LE(written, 5 * (static_cast<std::size_t>(took) + 2)) << log;
    EXPECT_GE(written, 1u);
    EXPECT_EQ(written + leftOutInLog(log), static_cast<std::size_t>(Requests)) << log;
}

struct OversizeCase
{
    std::string name;
    std::string request;
    std::string status; // empty: refused with 431 or a closed connection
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
    // A request line of exactly the limit ("GET " + target + " HTTP/1.1" is 8192 bytes), and one byte more.
    const std::string padding = "&pad=";
    const std::string atLimit = m_watch + padding + std::string(8192 - 13 - m_watch.size() - padding.size(), 'p');
    const std::vector<OversizeCase> cases = {
        {"request line of 8192", "GET " + atLimit + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "200"},
        {"request line of 8193", "GET " + atLimit + "p HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "414"},
        {"one field over 8000", line + "X-Big: " + std::string(7994, 'v') + "\r\n\r\n", "431"},
        {"one field of 8000", line + "X-Big: " + std::string(7993, 'v') + "\r\n\r\n", "200"},
        {"one field of 9000", line + "X-Big: " + std::string(9000, 'v') + "\r\n\r\n", "431"},
        {"101 fields", line + manyFields + "\r\n", "431"},
        {"35 KB of fields", line + largeBlock + "\r\n", ""},
        {"a 20 KB body",
         "POST " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b'),
         "413"},
        {"a chunked body", "POST " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "413"},
        {"another method", "DELETE " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "405"},
    };
    for (const OversizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port());
        client.send(c.request);
        const RawReply reply = client.finish();
        if (c.status.empty())
            EXPECT_TRUE(reply.head.empty() || reply.head.substr(0, 12) == "HTTP/1.1 431") << reply.head;
        else
            EXPECT_EQ(reply.head.substr(0, 12), "HTTP/1.1 " + c.status) << reply.head;
        EXPECT_NE(reply.end, RawReply::End::StillOpen);
    }
}

// A connection persists for a bounded number of requests: pipelined requests are answered in order,
// and the answer to the 100th closes the connection (a 101st is not answered).
TEST_F(VideoServiceAbuse, RequestsPerConnectionAreBounded)
{
    const std::string request = "GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string requests;
    for (int i = 0; i < 101; ++i)
        requests += request;
    RawClient client(port());
    client.send(requests);
    const RawReply reply = client.finish();
    EXPECT_EQ(reply.end, RawReply::End::Closed);
    const std::string all = reply.head + "\r\n" + reply.body;
    std::size_t answers = 0;
    for (std::size_t at = all.find("HTTP/1.1 200 OK"); at != std::string::npos; at = all.find("HTTP/1.1 200 OK", at + 1))
        ++answers;
    EXPECT_EQ(answers, 100u) << "requests answered on one connection";
    const std::size_t last = all.rfind("HTTP/1.1 200 OK");
    EXPECT_NE(all.find("Connection: close", last), std::string::npos) << "the last answer does not close";
    EXPECT_EQ(all.find("Connection: close"), last + all.substr(last).find("Connection: close"))
        << "an earlier answer closed the connection";
}

// A persistent connection that idles after its answer is closed by the service's idle time-out (5 s),
// and does not hold the service meanwhile.
TEST_F(VideoServiceAbuse, AConnectionIdleAfterItsAnswerIsClosed)
{
    RawClient client(port());
    client.send("GET " + m_watch + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(client.waitForBody(1)) << "no answer";
    const auto answered = Clock::now();
    EXPECT_TRUE(normalGetAnswered());
    const RawReply reply = client.finishWithin(20s);
    EXPECT_EQ(reply.head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(headerValue(reply, "Connection"), "") << "the answer closed the connection at once";
    EXPECT_EQ(reply.end, RawReply::End::Closed) << "an idle connection was kept";
    EXPECT_GE(Clock::now() - answered, 4s) << "closed before it had idled for the time-out";
}

TEST_F(VideoServiceAbuse, ASilentConnectionIsClosed)
{
    Socket silent(port(), std::string(), true);
    ASSERT_TRUE(silent.connected());
    // The kernel holds it about 3 s (TCP_DEFER_ACCEPT), then the service's idle time-out of 5 s.
    EXPECT_TRUE(silent.closedWithin(20s));
}

} // namespace
