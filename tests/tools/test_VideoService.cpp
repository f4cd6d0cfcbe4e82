// The local video service, run as the built executable and spoken to over 127.0.0.1.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for anything that only has to happen eventually on a loaded machine.
constexpr auto Eventually = 60s;

const std::string TitlePattern = "<title>YouTube - ([^<]+)<";
const std::string VideoIdPattern = "\"video_id\": \"([^\"]+)\"";
const std::string TokenPattern = "t\": \"([^\"]+)\"";

std::string firstCapture(const std::string &text, const std::string &pattern)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)))
        return {};
    return match[1].str();
}

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

fs::path serviceExecutable()
{
    const char *folder = std::getenv("QUENDAL_APP_DIR");
    return fs::path(folder ? folder : "") / "quendal-videoservice";
}

// A temporary folder, removed with everything in it.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "videoservice-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

// The service as a child process: started on a free port, its port read from its first line of
// output, its log kept in a file, stopped with a signal in the end.
class ServiceProcess
{
public:
    explicit ServiceProcess(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), serviceExecutable().string());
        m_logPath = m_logFolder.path() / "service.log";
        m_pid = spawn(arguments, m_output);
        const std::string first = readLine(Eventually);
        std::smatch match;
        if (std::regex_search(first, match, std::regex("^Listening on http://127\\.0\\.0\\.1:([0-9]+)/$")))
            m_port = std::stoi(match[1].str());
    }

    ~ServiceProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
    }

    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    int port() const { return m_port; }
    bool started() const { return m_port > 0; }

    // Sends `signal` and waits for the exit; the exit code, or -1 when it did not exit normally in time.
    int stop(int signal = SIGTERM)
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, signal);
        const auto deadline = Clock::now() + Eventually;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log() const { return readFile(m_logPath); }

private:
    pid_t spawn(const std::vector<std::string> &arguments, int &output)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pipeEnds[1]);
        output = pipeEnds[0];
        return pid;
    }

    std::string readLine(Clock::duration limit)
    {
        const auto deadline = Clock::now() + limit;
        std::string line;
        char c = 0;
        while (Clock::now() < deadline) {
            pollfd readable {m_output, POLLIN, 0};
            if (::poll(&readable, 1, 200) <= 0)
                continue;
            if (::read(m_output, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

    TempFolder m_logFolder;
    fs::path m_logPath;
    pid_t m_pid = -1;
    int m_output = -1;
    int m_port = 0;
};

// Runs the executable to its end: its exit code and standard output.
std::pair<int, std::string> runToEnd(std::vector<std::string> arguments)
{
    std::string command = serviceExecutable().string();
    for (const std::string &argument : arguments)
        command += " '" + argument + "'";
    command += " 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {-1, {}};
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// An answer read straight off the socket, as sent.
struct RawReply
{
    enum class End { Closed, Reset, StillOpen };
    std::string head; // status line and headers
    std::string body;
    End end = End::StillOpen;
};

std::ostream &operator<<(std::ostream &out, RawReply::End end)
{
    static const char *const names[] = {"Closed", "Reset", "StillOpen"};
    return out << names[static_cast<int>(end)];
}

// A GET sent on a plain socket; the answer is read as it comes.
class RawClient
{
public:
    RawClient(int port, const std::string &target)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            m_reply.end = RawReply::End::Closed;
            return;
        }
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
            + "\r\nConnection: close\r\n\r\n";
        ::send(m_socket, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~RawClient() { ::close(m_socket); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // Reads until at least `count` body bytes have come (or the connection ended); false if they did not.
    bool waitForBody(std::size_t count)
    {
        const auto deadline = Clock::now() + Eventually;
        while (bodySize() < count && m_reply.end == RawReply::End::StillOpen && Clock::now() < deadline)
            receive(deadline - Clock::now());
        return bodySize() >= count;
    }

    // Reads until the server closes or resets the connection. With `settleAt`, the reading stops once
    // that many body bytes have come and then `quiet` has passed with nothing more (StillOpen).
    RawReply finish(std::optional<std::size_t> settleAt = std::nullopt, Clock::duration quiet = 1s)
    {
        const auto deadline = Clock::now() + Eventually;
        while (m_reply.end == RawReply::End::StillOpen && Clock::now() < deadline) {
            if (settleAt && bodySize() >= *settleAt) {
                if (!receive(quiet))
                    break;
            } else {
                receive(deadline - Clock::now());
            }
        }
        RawReply reply = m_reply;
        if (m_headEnd == std::string::npos) {
            reply.head = m_received;
        } else {
            reply.head = m_received.substr(0, m_headEnd + 2);
            reply.body = m_received.substr(m_headEnd + 4);
        }
        return reply;
    }

private:
    std::size_t bodySize() const
    {
        return m_headEnd == std::string::npos ? 0 : m_received.size() - m_headEnd - 4;
    }

    // One read, waiting at most `wait`; false when nothing came in that time.
    bool receive(Clock::duration wait)
    {
        pollfd readable {m_socket, POLLIN, 0};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        if (::poll(&readable, 1, static_cast<int>(std::max<long long>(ms, 0))) <= 0)
            return false;
        char buffer[16384];
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n == 0) {
            m_reply.end = RawReply::End::Closed;
        } else if (n < 0) {
            if (errno != EINTR)
                m_reply.end = errno == ECONNRESET ? RawReply::End::Reset : RawReply::End::Closed;
        } else {
            m_received.append(buffer, static_cast<std::size_t>(n));
            if (m_headEnd == std::string::npos)
                m_headEnd = m_received.find("\r\n\r\n");
        }
        return true;
    }

    int m_socket = -1;
    std::string m_received;
    std::size_t m_headEnd = std::string::npos;
    RawReply m_reply;
};

RawReply rawGet(int port, const std::string &target)
{
    return RawClient(port, target).finish();
}

struct WatchValues
{
    int status = 0;
    std::string page;
    std::string title;
    std::string videoId;
    std::string t;
};

WatchValues fetchWatchPage(int port, const std::string &target)
{
    httplib::Client client("127.0.0.1", port);
    WatchValues values;
    const httplib::Result result = client.Get(target.c_str());
    if (!result)
        return values;
    values.status = result->status;
    values.page = result->body;
    values.title = firstCapture(result->body, TitlePattern);
    values.videoId = firstCapture(result->body, VideoIdPattern);
    values.t = firstCapture(result->body, TokenPattern);
    return values;
}

// The watch addresses on the index, by title.
std::map<std::string, std::string> indexAddresses(int port, const std::string &host = {})
{
    httplib::Client client("127.0.0.1", port);
    httplib::Headers headers;
    if (!host.empty())
        headers.emplace("Host", host);
    const httplib::Result result = client.Get("/", headers);
    std::map<std::string, std::string> addresses;
    if (!result)
        return addresses;
    const std::regex item("<li><a href=\"([^\"]+)\">([^<]*)</a>");
    for (auto it = std::sregex_iterator(result->body.begin(), result->body.end(), item);
         it != std::sregex_iterator(); ++it)
        addresses[(*it)[2].str()] = (*it)[1].str();
    return addresses;
}

std::string idIn(const std::string &watchAddress)
{
    return firstCapture(watchAddress, "watch\\?v=([^&]+)$");
}

std::string headerValue(const RawReply &reply, const std::string &name)
{
    return firstCapture(reply.head, "\r\n" + name + ": ([^\r]*)\r\n");
}

struct LibraryFile
{
    std::string name;
    std::string title;
    std::size_t size;
};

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
    static void SetUpTestSuite()
    {
        s_root = new TempFolder;
        fs::create_directory(library());
        fs::create_directory(library() / "folder");
        unsigned seed = 1;
        for (const LibraryFile &file : LibraryFiles)
            writeFile(library() / file.name, randomBytes(file.size, seed++));
        writeFile(s_root->path() / "secret.flv", "outside the library");
        s_service = new ServiceProcess({"--port", "0", "--library", library().string(), "--allow-faults"});
    }

    static void TearDownTestSuite()
    {
        delete s_service;
        delete s_root;
        s_service = nullptr;
        s_root = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(serviceExecutable())) << serviceExecutable();
        ASSERT_TRUE(s_service->started());
        m_addresses = indexAddresses(port());
        ASSERT_EQ(m_addresses.size(), LibraryFiles.size());
        m_token = fetchWatchPage(port(), "/watch?v=" + idOf("small")).t;
        ASSERT_FALSE(m_token.empty());
    }

    static fs::path library() { return s_root->path() / "library"; }
    static int port() { return s_service->port(); }
    std::string idOf(const std::string &title) const { return idIn(m_addresses.at(title)); }
    std::string videoTarget(const std::string &id, const std::string &extra = {}) const
    {
        return "/get_video?video_id=" + id + "&t=" + m_token + extra;
    }
    static std::string contentOf(const std::string &name) { return readFile(library() / name); }

    static TempFolder *s_root;
    static ServiceProcess *s_service;
    std::map<std::string, std::string> m_addresses;
    std::string m_token;
};

TempFolder *VideoServiceTest::s_root = nullptr;
ServiceProcess *VideoServiceTest::s_service = nullptr;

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

TEST_F(VideoServiceTest, GetVideoGivesTheFileByteForByteWithItsLength)
{
    httplib::Client client("127.0.0.1", port());
    for (const LibraryFile &file : LibraryFiles) {
        SCOPED_TRACE(file.name);
        const httplib::Result result = client.Get(videoTarget(idOf(file.title)).c_str());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(file.size));
        EXPECT_EQ(result->get_header_value("Content-Type"), "video/x-flv");
        EXPECT_TRUE(result->body == contentOf(file.name)) << "body differs from the file";
    }
}

TEST_F(VideoServiceTest, WrongOrMissingTokenIsForbidden)
{
    const std::string id = idOf("Clip one");
    std::string changedLast = m_token;
    changedLast.back() = changedLast.back() == '0' ? '1' : '0';
    std::string upper = m_token;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
    if (upper != m_token) {
        EXPECT_EQ(rawGet(port(), "/get_video?video_id=" + id + "&t=" + upper).head.substr(0, 12),
                  "HTTP/1.1 403");
    }
    httplib::Client client("127.0.0.1", port());
    for (const auto &[target, status] : cases) {
        SCOPED_TRACE(target);
        const httplib::Result result = client.Get(target.c_str());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, status);
        if (status == 403) {
            EXPECT_EQ(result->body.find(contentOf("Clip one.flv").substr(0, 64)), std::string::npos);
        }
    }
}

TEST_F(VideoServiceTest, OddIdsAreJustUnknown)
{
    const std::string id = idOf("small");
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
    httplib::Client client("127.0.0.1", port());
    for (const std::string &odd : ids) {
        SCOPED_TRACE(odd);
        const RawReply watch = rawGet(port(), "/watch?v=" + odd);
        EXPECT_EQ(watch.head.substr(0, 12), "HTTP/1.1 404");
        const RawReply video = rawGet(port(), videoTarget(odd));
        EXPECT_EQ(video.head.substr(0, 12), "HTTP/1.1 404");
        EXPECT_EQ(video.body.find("outside the library"), std::string::npos);
    }
    EXPECT_EQ(rawGet(port(), "/watch").head.substr(0, 12), "HTTP/1.1 404");
    EXPECT_EQ(rawGet(port(), "/get_video?t=" + m_token).head.substr(0, 12), "HTTP/1.1 404");
}

TEST_F(VideoServiceTest, IndexListsEveryVideoWithItsWatchAddress)
{
    for (const LibraryFile &file : LibraryFiles) {
        SCOPED_TRACE(file.name);
        const std::string address = m_addresses.at(file.title);
        const std::string prefix = "http://127.0.0.1:" + std::to_string(port()) + "/watch?v=";
        ASSERT_EQ(address.substr(0, prefix.size()), prefix);
        const WatchValues values = fetchWatchPage(port(), address.substr(address.find("/watch")));
        EXPECT_EQ(values.title, file.title);
    }
    EXPECT_EQ(m_addresses.count("folder"), 0u);

    const auto elsewhere = indexAddresses(port(), "media.home:8780");
    ASSERT_EQ(elsewhere.size(), LibraryFiles.size());
    EXPECT_EQ(elsewhere.at("small"), "http://media.home:8780/watch?v=" + idOf("small"));
}

TEST_F(VideoServiceTest, IdsStayAndTokensChangeAcrossStarts)
{
    ServiceProcess second({"--port", "0", "--library", library().string()});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(indexAddresses(second.port()).at("Clip one"),
              "http://127.0.0.1:" + std::to_string(second.port()) + "/watch?v=" + idOf("Clip one"));
    const std::string otherToken = fetchWatchPage(second.port(), "/watch?v=" + idOf("Clip one")).t;
    EXPECT_NE(otherToken, m_token);
    httplib::Client client("127.0.0.1", port());
    const httplib::Result result =
        client.Get(("/get_video?video_id=" + idOf("Clip one") + "&t=" + otherToken).c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(second.stop(), 0);
}

struct RawFaultCase
{
    std::string mode;
    std::string contentLength; // as announced
    std::size_t bodyBytes; // the first bytes of the file that arrive
    RawReply::End end;
};

TEST_F(VideoServiceTest, RawFaultModesSendWhatTheyAnnounce)
{
    const std::size_t size = 200 * 1024;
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
        EXPECT_EQ(reply.head.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(headerValue(reply, "Content-Length"), fault.contentLength);
        EXPECT_EQ(reply.end, fault.end);
        EXPECT_EQ(reply.body.size(), fault.bodyBytes);
        EXPECT_TRUE(file.compare(0, fault.bodyBytes, reply.body) == 0) << "body is not the file's start";
    }
}

TEST_F(VideoServiceTest, ChunkedModeSendsTheWholeFileWithoutContentLength)
{
    const RawReply raw = rawGet(port(), videoTarget(idOf("Clip one"), "&fault=chunked"));
    EXPECT_EQ(headerValue(raw, "Content-Length"), "");
    EXPECT_EQ(headerValue(raw, "Transfer-Encoding"), "chunked");

    httplib::Client client("127.0.0.1", port());
    const httplib::Result result = client.Get(videoTarget(idOf("Clip one"), "&fault=chunked").c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->body == contentOf("Clip one.flv"));
}

TEST_F(VideoServiceTest, Http500ModeAndUnknownModes)
{
    httplib::Client client("127.0.0.1", port());
    const httplib::Result failed = client.Get(videoTarget(idOf("small"), "&fault=http500").c_str());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body.find(contentOf("small.flv")), std::string::npos);

    for (const std::string mode : {"bogus", "cut:", "cut:x", "chunked:5", "CUT"}) {
        SCOPED_TRACE(mode);
        const httplib::Result unknown = client.Get(videoTarget(idOf("small"), "&fault=" + mode).c_str());
        ASSERT_TRUE(unknown);
        EXPECT_EQ(unknown->status, 400);
        EXPECT_EQ(fetchWatchPage(port(), "/watch?v=" + idOf("small") + "&fault=" + mode).status, 400);
    }
}

TEST_F(VideoServiceTest, WatchPageCarriesARequestedFaultInItsToken)
{
    const WatchValues cut = fetchWatchPage(port(), "/watch?v=" + idOf("Clip one") + "&fault=cut:1000");
    ASSERT_EQ(cut.videoId, idOf("Clip one"));
    ASSERT_NE(cut.t, m_token);
    const RawReply reply = rawGet(port(), "/get_video?video_id=" + cut.videoId + "&t=" + cut.t);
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
    EXPECT_EQ(specials.title, "a/b\\c*d:e?f>g|h\"i");
    EXPECT_EQ(specials.videoId, idOf("small"));
    EXPECT_EQ(specials.t, m_token);

    const WatchValues lessThan = fetchWatchPage(port(), "/watch?v=" + idOf("small") + "&fault=title-lt");
    EXPECT_EQ(lessThan.title, "before");
    EXPECT_NE(lessThan.page.find("<title>YouTube - before<after</title>"), std::string::npos);
    EXPECT_EQ(lessThan.videoId, idOf("small"));
}

TEST(VideoServiceFlags, TitleOverrideIsShownExactly)
{
    TempFolder root;
    writeFile(root.path() / "a.flv", "a");
    writeFile(root.path() / "b.flv", "b");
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
    EXPECT_EQ(b.title, "x&lt;/title>");
    EXPECT_EQ(b.page.find("</title>"), b.page.rfind("</title>")) << "the title ended its element early";
    EXPECT_EQ(service.stop(), 0);
}

TEST(VideoServiceFlags, PerVideoFaultAppliesUntilARequestOverridesIt)
{
    TempFolder root;
    const std::string content = randomBytes(3000, 7);
    writeFile(root.path() / "broken.flv", content);
    writeFile(root.path() / "fine.flv", content);
    ServiceProcess service({"--port", "0", "--library", root.path().string(), "--allow-faults", "--fault",
                            "broken.flv=cut:100", "--fault", "fine.flv=title-specials"});
    ASSERT_TRUE(service.started());
    const auto addresses = indexAddresses(service.port());
    ASSERT_EQ(addresses.size(), 2u);
    const WatchValues broken = fetchWatchPage(service.port(), "/watch?v=" + idIn(addresses.at("broken")));
    EXPECT_EQ(broken.title, "broken");
    const std::string target = "/get_video?video_id=" + broken.videoId + "&t=" + broken.t;

    const RawReply cut = rawGet(service.port(), target);
    EXPECT_EQ(headerValue(cut, "Content-Length"), "3000");
    EXPECT_EQ(cut.body, content.substr(0, 100));
    EXPECT_EQ(cut.end, RawReply::End::Closed);

    const RawReply normal = rawGet(service.port(), target + "&fault=none");
    EXPECT_TRUE(normal.body == content);
    const WatchValues none = fetchWatchPage(service.port(), "/watch?v=" + broken.videoId + "&fault=none");
    EXPECT_TRUE(rawGet(service.port(), "/get_video?video_id=" + none.videoId + "&t=" + none.t).body
                == content);

    const WatchValues fine = fetchWatchPage(service.port(), "/watch?v=" + idIn(addresses.at("fine")));
    EXPECT_EQ(fine.title, "a/b\\c*d:e?f>g|h\"i");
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
    const std::string target = "/get_video?video_id=" + page.videoId + "&t=" + page.t + "&fault=stall:1000";

    const RawReply stalled = RawClient(service.port(), target).finish(1000, 1500ms);
    EXPECT_EQ(headerValue(stalled, "Content-Length"), "50000");
    EXPECT_EQ(stalled.body, content.substr(0, 1000));
    EXPECT_EQ(stalled.end, RawReply::End::StillOpen);

    // A stalled answer still under way does not keep the service from stopping.
    RawClient during(service.port(), target);
    ASSERT_TRUE(during.waitForBody(1000));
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
    ServiceProcess service({"--port", "0", "--library", root.path().string(), "--rate", "102400"});
    ASSERT_TRUE(service.started());
    const WatchValues page =
        fetchWatchPage(service.port(), "/watch?v=" + idIn(indexAddresses(service.port()).at("clip")));
    httplib::Client client("127.0.0.1", service.port());
    const auto start = Clock::now();
    const httplib::Result result =
        client.Get(("/get_video?video_id=" + page.videoId + "&t=" + page.t).c_str());
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->body == content);
    EXPECT_GT(elapsed, 1s);
    EXPECT_EQ(service.stop(), 0);
}

TEST(VideoServiceFlags, StopSignalsEndTheServiceWithExitCodeZero)
{
    TempFolder root;
    writeFile(root.path() / "clip.flv", randomBytes(100000, 6));
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // A slow download under way and an idle kept-alive connection must not hold the stop up.
        ServiceProcess service({"--port", "0", "--library", root.path().string(), "--rate", "1000"});
        ASSERT_TRUE(service.started());
        httplib::Client idle("127.0.0.1", service.port());
        idle.set_keep_alive(true);
        ASSERT_TRUE(idle.Get("/"));
        const WatchValues page =
            fetchWatchPage(service.port(), "/watch?v=" + idIn(indexAddresses(service.port()).at("clip")));
        RawClient slow(service.port(), "/get_video?video_id=" + page.videoId + "&t=" + page.t);
        ASSERT_TRUE(slow.waitForBody(1));
        EXPECT_EQ(service.stop(signal), 0);
        const RawReply reply = slow.finish();
        EXPECT_NE(reply.end, RawReply::End::StillOpen);
        EXPECT_LT(reply.body.size(), 100000u);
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
    rawGet(service.port(), "/get_video?video_id=" + id + "&t=" + page.t);
    rawGet(service.port(), "/get_video?video_id=" + id + "&t=" + page.t + "&fault=cut:10");
    rawGet(service.port(), "/get_video?video_id=" + id + "&t=wrong");
    ASSERT_EQ(service.stop(), 0);

    const std::string log = service.log();
    EXPECT_EQ(log.find(page.t), std::string::npos) << log;
    const std::vector<std::string> expected = {
        "GET / 200 ",
        "GET /watch?v=" + id + " 200 ",
        "GET /get_video?video_id=" + id + "&t=*** 200 4321 bytes",
        "GET /get_video?video_id=" + id + "&t=***&fault=cut:10 200 10 bytes fault=cut:10",
        "GET /get_video?video_id=" + id + "&t=*** 403 ",
    };
    std::istringstream lines(log);
    std::vector<std::string> requestLines;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" GET ") != std::string::npos)
            requestLines.push_back(line);
    }
    // Lines of different connections come in the order their answers ended, which may differ.
    ASSERT_EQ(requestLines.size(), expected.size()) << log;
    for (const std::string &part : expected) {
        const auto matching =
            std::count_if(requestLines.begin(), requestLines.end(),
                          [&part](const std::string &line) { return line.find(part) != std::string::npos; });
        EXPECT_EQ(matching, 1) << part << "\n" << log;
    }
}

// The HTTP layer takes each of these for the parameter t, so the service answers them with the file;
// the log must hide the token in each.
TEST(VideoServiceFlags, LogHidesTheTokenHoweverItsNameIsWritten)
{
    TempFolder root;
    writeFile(root.path() / "clip.flv", randomBytes(1000, 9));
    ServiceProcess service({"--port", "0", "--library", root.path().string()});
    ASSERT_TRUE(service.started());
    const std::string id = idIn(indexAddresses(service.port()).at("clip"));
    const WatchValues page = fetchWatchPage(service.port(), "/watch?v=" + id);
    ASSERT_FALSE(page.t.empty());
    const std::vector<std::string> targets = {
        "/get_video?video_id=" + id + "&%u0074=" + page.t,
        "/get_video?video_id=" + id + "&=t=" + page.t,
        "/get_video??t=" + page.t + "&video_id=" + id,
        "/get_video?video_id=" + id + "&%74=" + page.t,
    };
    for (const std::string &target : targets)
        EXPECT_EQ(rawGet(service.port(), target).head.substr(0, 12), "HTTP/1.1 200") << target;
    ASSERT_EQ(service.stop(), 0);

    const std::string log = service.log();
    EXPECT_EQ(log.find(page.t), std::string::npos) << log;
}

TEST(VideoServiceFlags, HelpDescribesEveryOptionAndMode)
{
    const auto [code, help] = runToEnd({"--help"});
    EXPECT_EQ(code, 0);
    for (const std::string word :
         {"--port", "--bind", "--library", "--rate", "--fault", "--title", "--stall-seconds", "cut[:N]",
          "chunked", "zero-length", "huge-length", "negative-length", "stall[:N]", "http500",
          "title-specials", "title-lt", "fault=MODE", "SIGTERM"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(VideoServiceFlags, BadArgumentsAreRefused)
{
    TempFolder root;
    const std::string folder = root.path().string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--library"},
        {"--library", (root.path() / "missing").string()},
        {"--library", folder, "--port", "70000"},
        {"--library", folder, "--port", "http"},
        {"--library", folder, "--rate", "-1"},
        {"--library", folder, "--fault", "a.flv=bogus"},
        {"--library", folder, "--fault", "a.flv"},
        {"--library", folder, "--title", "=x"},
        {"--library", folder, "--unknown"},
    };
    for (const auto &arguments : cases) {
        std::string shown;
        for (const std::string &argument : arguments)
            shown += argument + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(runToEnd(arguments).first, 2);
    }
}

} // namespace
