// The video service while things change under it: a file cut short, grown or replaced while it is
// sent, a client that reads slowly or not at all, videos added to and removed from the folder. The
// built executable, spoken to over 127.0.0.1; every file lives in the test's own temporary folder.

#include "VideoServiceHarness.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <set>

namespace {

using namespace videoservice_test;
using namespace std::chrono_literals;

constexpr std::size_t MiB = 1024 * 1024;

// A download read at the test's own pace, on a socket with a small receive buffer (set before it
// connects, so that the kernel holds little of the answer on this side).
class Download
{
public:
    Download(int port, const std::string &target, int receiveBuffer = 64 * 1024)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_socket);
            m_socket = -1;
            m_closed = true;
            return;
        }
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ::send(m_socket, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~Download()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    Download(const Download &) = delete;
    Download &operator=(const Download &) = delete;

    // Reads until `count` body bytes in all have come, the connection ended, or `limit` passed.
    void readUntil(std::size_t count, Clock::duration limit = Eventually)
    {
        const auto deadline = Clock::now() + limit;
        while (!m_closed && bodySize() < count && Clock::now() < deadline)
            readOnce(std::min<std::size_t>(count - bodySize(), 1 << 16), deadline - Clock::now());
    }
    // Reads until the connection ends or `limit` passes.
    void readToEnd(Clock::duration limit = Eventually)
    {
        const auto deadline = Clock::now() + limit;
        while (!m_closed && Clock::now() < deadline)
            readOnce(1 << 16, deadline - Clock::now());
    }
    // At most `count` bytes, waiting up to `wait` for them.
    void readOnce(std::size_t count, Clock::duration wait)
    {
        pollfd readable {m_socket, POLLIN, 0};
        const auto ms = std::max<long long>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 0);
        if (::poll(&readable, 1, static_cast<int>(ms)) <= 0)
            return;
        std::string buffer(count, '\0');
        const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN))
                m_closed = true;
            return;
        }
        m_received.append(buffer.data(), static_cast<std::size_t>(n));
        if (m_headEnd == std::string::npos)
            m_headEnd = m_received.find("\r\n\r\n");
    }

    bool closed() const { return m_closed; }
    std::string head() const { return m_headEnd == std::string::npos ? m_received : m_received.substr(0, m_headEnd + 2); }
    std::string body() const { return m_headEnd == std::string::npos ? std::string() : m_received.substr(m_headEnd + 4); }
    std::size_t bodySize() const { return m_headEnd == std::string::npos ? 0 : m_received.size() - m_headEnd - 4; }

private:
    int m_socket = -1;
    bool m_closed = false;
    std::string m_received;
    std::size_t m_headEnd = std::string::npos;
};

std::size_t linesMatching(const std::string &log, const std::string &pattern)
{
    const std::regex line(pattern);
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
}

// A service on a folder of its own, and the /get_video target of one of its videos.
struct Served
{
    explicit Served(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> arguments = {"--port", "0", "--library", root.path().string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        service = std::make_unique<ServiceProcess>(arguments);
    }

    std::string target(const std::string &title) const
    {
        const WatchValues page =
            fetchWatchPage(service->port(), "/watch?v=" + idIn(indexAddresses(service->port()).at(title)));
        return "/get_video?video_id=" + page.videoId + "&t=" + page.t;
    }

    TempFolder root;
    std::unique_ptr<ServiceProcess> service;
};

struct Sending
{
    std::string name;
    std::vector<std::string> arguments;
};

const std::vector<Sending> Sendings = {
    {"sent from its descriptor", {}},
    {"paced", {"--rate", std::to_string(16 * MiB)}},
};

// A file truncated on disk while it is sent: the client gets a true prefix of it and the end of the
// connection as soon as the file has nothing more to give (not after a time-out's silence), and the log
// says the answer was cut because the file shrank.
TEST(VideoServiceChanges, AFileCutShortWhileSentEndsItsAnswerAtOnce)
{
    for (const Sending &sending : Sendings) {
        SCOPED_TRACE(sending.name);
        Served served(sending.arguments);
        ASSERT_TRUE(served.service->started());
        const std::string content = randomBytes(32 * MiB, 41);
        writeFile(served.root.path() / "clip.flv", content);
        const std::string target = served.target("clip");

        Download download(served.service->port(), target);
        download.readUntil(1 * MiB);
        ASSERT_EQ(download.bodySize(), 1 * MiB);
        fs::resize_file(served.root.path() / "clip.flv", 16 * MiB);
        const auto cut = Clock::now();
        download.readToEnd(Eventually);
        const auto ended = Clock::now() - cut;

        EXPECT_TRUE(download.closed());
        EXPECT_LT(ended, 10s) << "the answer waited for a time-out after the file was cut";
        EXPECT_EQ(headerValue({download.head(), {}, RawReply::End::Closed}, "Content-Length"),
                  std::to_string(32 * MiB));
        EXPECT_LE(download.bodySize(), 16 * MiB);
        EXPECT_TRUE(download.body() == content.substr(0, download.bodySize())) << "not a prefix of the file";
        ASSERT_EQ(served.service->stop(), 0);
        const std::string log = served.service->log();
        EXPECT_EQ(linesMatching(log, " GET /get_video\\?video_id=[0-9a-f]+&t=\\*\\*\\* 200 cut after [0-9]+ of "
                                         + std::to_string(32 * MiB) + " bytes: file shrank\n"),
                  1u)
            << log;
    }
}

// A file that grows while it is sent is sent at the length announced, and the answer is whole.
TEST(VideoServiceChanges, AFileThatGrowsIsSentAtItsAnnouncedLength)
{
    for (const Sending &sending : Sendings) {
        SCOPED_TRACE(sending.name);
        Served served(sending.arguments);
        ASSERT_TRUE(served.service->started());
        const std::string content = randomBytes(8 * MiB, 42);
        writeFile(served.root.path() / "clip.flv", content);
        Download download(served.service->port(), served.target("clip"));
        download.readUntil(1 * MiB);
        {
            std::ofstream more(served.root.path() / "clip.flv", std::ios::binary | std::ios::app);
            more << randomBytes(2 * MiB, 43);
        }
        download.readToEnd();
        EXPECT_TRUE(download.closed());
        EXPECT_EQ(download.bodySize(), 8 * MiB);
        EXPECT_TRUE(download.body() == content);
        ASSERT_EQ(served.service->stop(), 0);
        EXPECT_EQ(linesMatching(served.service->log(), " 200 " + std::to_string(8 * MiB) + " bytes\n"), 1u)
            << served.service->log();
    }
}

// A file replaced by another through a rename while it is sent: the answer is the old file, whole.
TEST(VideoServiceChanges, AFileReplacedByRenameIsSentWholeAsItWas)
{
    for (const Sending &sending : Sendings) {
        SCOPED_TRACE(sending.name);
        Served served(sending.arguments);
        ASSERT_TRUE(served.service->started());
        const std::string content = randomBytes(8 * MiB, 44);
        writeFile(served.root.path() / "clip.flv", content);
        Download download(served.service->port(), served.target("clip"));
        download.readUntil(1 * MiB);
        writeFile(served.root.path() / "clip.flv.new", randomBytes(1 * MiB, 45));
        fs::rename(served.root.path() / "clip.flv.new", served.root.path() / "clip.flv");
        download.readToEnd();
        EXPECT_TRUE(download.closed());
        EXPECT_TRUE(download.body() == content);
        ASSERT_EQ(served.service->stop(), 0);
        EXPECT_EQ(linesMatching(served.service->log(), " 200 " + std::to_string(8 * MiB) + " bytes\n"), 1u)
            << served.service->log();
    }
}

// A client that reads steadily, however slowly, is never cut: the send time-out counts from the last
// byte it took, not from the last write the service could make into a long send queue. Here the
// time-out is 2 s and the download takes several times that.
TEST(VideoServiceChanges, ASteadySlowReaderGetsTheWholeFile)
{
    Served served({"--send-timeout", "2"});
    ASSERT_TRUE(served.service->started());
    const std::string content = randomBytes(4 * MiB, 46);
    writeFile(served.root.path() / "clip.flv", content);
    Download download(served.service->port(), served.target("clip"), 16 * 1024);
    const auto began = Clock::now();
    // About 1.3 MB a second, in pieces of 64 KiB.
    while (!download.closed() && Clock::now() - began < Eventually) {
        download.readOnce(64 * 1024, 1s);
        std::this_thread::sleep_for(50ms);
    }
    std::cout << "read in " << std::chrono::duration<double>(Clock::now() - began).count() << " s\n";
    EXPECT_EQ(download.bodySize(), content.size());
    EXPECT_TRUE(download.body() == content);
    ASSERT_EQ(served.service->stop(), 0);
    EXPECT_EQ(linesMatching(served.service->log(), " 200 " + std::to_string(4 * MiB) + " bytes\n"), 1u)
        << served.service->log();
}

// Clients that take nothing are cut once the send time-out has passed without progress, and the log
// says so; the service answers a normal GET meanwhile.
TEST(VideoServiceChanges, DownloadersThatNeverReadAreCut)
{
    Served served({"--send-timeout", "2"});
    ASSERT_TRUE(served.service->started());
    writeFile(served.root.path() / "clip.flv", "");
    fs::resize_file(served.root.path() / "clip.flv", 64 * MiB); // sparse
    const std::string target = served.target("clip");
    constexpr std::size_t Clients = 64;
    std::vector<std::unique_ptr<Download>> clients;
    for (std::size_t i = 0; i < Clients; ++i)
        clients.push_back(std::make_unique<Download>(served.service->port(), target, 4096));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(indexAddresses(served.service->port()).size(), 1u) << "the service did not answer meanwhile";
    // Nothing is read until the service has cut them all (or a generous bound has passed).
    const std::string cutLine = " 200 cut after [0-9]+ of " + std::to_string(64 * MiB) + " bytes: no progress\n";
    const auto deadline = Clock::now() + 30s;
    while (linesMatching(served.service->log(), cutLine) < Clients && Clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    std::size_t closed = 0;
    for (auto &client : clients) {
        client->readToEnd(10s);
        closed += client->closed() ? 1 : 0;
    }
    EXPECT_EQ(closed, Clients);
    ASSERT_EQ(served.service->stop(), 0);
    EXPECT_EQ(linesMatching(served.service->log(), cutLine), Clients)
        << served.service->log();
}

// A client that goes in the middle of an answer is logged as such.
TEST(VideoServiceChanges, AClientThatGoesIsLoggedAsCut)
{
    Served served;
    ASSERT_TRUE(served.service->started());
    writeFile(served.root.path() / "clip.flv", randomBytes(32 * MiB, 47));
    {
        Download download(served.service->port(), served.target("clip"));
        download.readUntil(1 * MiB);
    }
    // The line is written when the service sees the connection end.
    const auto deadline = Clock::now() + Eventually;
    while (served.service->log().find(" cut after ") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(served.service->stop(), 0);
    EXPECT_EQ(linesMatching(served.service->log(),
                            " 200 cut after [0-9]+ of " + std::to_string(32 * MiB) + " bytes: client gone\n"),
              1u)
        << served.service->log();
}

// Videos added, renamed and removed while the service runs are seen within a second.
TEST(VideoServiceChanges, TheFolderIsSeenAnewWhenItChanges)
{
    Served served;
    ASSERT_TRUE(served.service->started());
    const int port = served.service->port();
    writeFile(served.root.path() / "one.flv", "1");
    auto titlesWithin = [&](const std::set<std::string> &wanted) {
        const auto deadline = Clock::now() + 1s;
        std::set<std::string> seen;
        do {
            seen.clear();
            for (const auto &[title, address] : indexAddresses(port))
                seen.insert(title);
            if (seen == wanted)
                return true;
            std::this_thread::sleep_for(20ms);
        } while (Clock::now() < deadline);
        ADD_FAILURE() << "the index did not show the change within a second";
        return false;
    };
    EXPECT_TRUE(titlesWithin({"one"}));
    const std::string first = idIn(indexAddresses(port).at("one"));
    writeFile(served.root.path() / "two.flv", "2");
    EXPECT_TRUE(titlesWithin({"one", "two"}));
    fs::rename(served.root.path() / "one.flv", served.root.path() / "three.flv");
    EXPECT_TRUE(titlesWithin({"three", "two"}));
    EXPECT_EQ(fetchWatchPage(port, "/watch?v=" + first).status, 404) << "a renamed video kept its old id";
    fs::remove(served.root.path() / "two.flv");
    EXPECT_TRUE(titlesWithin({"three"}));
    fs::create_directory(served.root.path() / "sub");
    writeFile(served.root.path() / "sub" / "deep.flv", "x");
    EXPECT_TRUE(titlesWithin({"three"})) << "a file in a sub-folder is no video";
    EXPECT_EQ(served.service->stop(), 0);
}

// A folder of 5000 videos (empty files, made in the test's own folder) is listed whole, each of its
// videos is found, and one added shows.
TEST(VideoServiceChanges, AFolderOfFiveThousandVideos)
{
    TempFolder root;
    for (int i = 0; i < 5000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "video %04d.flv", i);
        writeFile(root.path() / name, "");
    }
    ServiceProcess service({"--port", "0", "--library", root.path().string()});
    ASSERT_TRUE(service.started()) << service.firstLine() << "\n" << service.log();
    service.drainOutput(); // a line for each video
    const int port = service.port();
    const std::map<std::string, std::string> addresses = indexAddresses(port);
    ASSERT_EQ(addresses.size(), 5000u);
    for (const std::string title : {"video 0000", "video 2500", "video 4999"}) {
        const WatchValues page = fetchWatchPage(port, "/watch?v=" + idIn(addresses.at(title)));
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.title, title);
    }
    writeFile(root.path() / "video 5000.flv", "new");
    const auto deadline = Clock::now() + 1s;
    std::size_t count = 0;
    while ((count = indexAddresses(port).size()) != 5001 && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(count, 5001u);
    EXPECT_EQ(service.stop(), 0) << service.log();
}

} // namespace
