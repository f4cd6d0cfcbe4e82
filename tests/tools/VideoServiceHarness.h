#pragma once

// What the tests of the running video service share: its executable started as a child process on a
// free loopback port, raw and HTTP clients on 127.0.0.1 (or another loopback address), and small file
// helpers.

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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace videoservice_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for anything that only has to happen eventually on a loaded machine.
constexpr auto Eventually = 60s;

const std::string TitlePattern = "<title>YouTube - ([^<]+)<";
const std::string VideoIdPattern = "\"video_id\": \"([^\"]+)\"";
const std::string TokenPattern = "t\": \"([^\"]+)\"";

inline std::string firstCapture(const std::string &text, const std::string &pattern)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)))
        return {};
    return match[1].str();
}

inline std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const fs::path &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

inline fs::path serviceExecutable()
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
    // `stackBytes`, when given, is the soft stack limit the service starts with (its threads get
    // stacks of that size).
    explicit ServiceProcess(std::vector<std::string> arguments,
                            std::optional<rlim_t> stackBytes = std::nullopt)
    {
        arguments.insert(arguments.begin(), serviceExecutable().string());
        m_logPath = m_logFolder.path() / "service.log";
        rlimit ownStack {};
        ::getrlimit(RLIMIT_STACK, &ownStack);
        if (stackBytes) {
            rlimit smaller = ownStack;
            smaller.rlim_cur = *stackBytes;
            ::setrlimit(RLIMIT_STACK, &smaller);
        }
        m_pid = spawn(arguments, m_output);
        if (stackBytes)
            ::setrlimit(RLIMIT_STACK, &ownStack);
        m_firstLine = readLine(Eventually);
        std::smatch match;
        if (std::regex_search(m_firstLine, match, std::regex("^Listening on http://127\\.0\\.0\\.1:([0-9]+)/$")))
            m_port = std::stoi(match[1].str());
    }

    ~ServiceProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_drain.joinable())
            m_drain.join();
        if (m_output >= 0)
            ::close(m_output);
    }

    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    int port() const { return m_port; }
    bool started() const { return m_port > 0; }
    // Reads the rest of the service's standard output away from now on, so that a long list of videos
    // never fills the pipe (which would hold the service up in its start).
    void drainOutput()
    {
        const int output = m_output;
        m_drain = std::thread([output] {
            char buffer[4096];
            while (::read(output, buffer, sizeof buffer) > 0) {
            }
        });
    }
    // The first line the service printed ("Listening on http://ADDRESS:PORT/").
    const std::string &firstLine() const { return m_firstLine; }
    pid_t pid() const { return m_pid; }

    // Waits for the process to end by itself; its exit code, or -1 when it did not exit normally in time.
    int waitForExit(Clock::duration limit = Eventually)
    {
        if (m_pid <= 0)
            return -1;
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The highest resident memory of the process so far, in KiB (VmHWM); 0 when unknown.
    long peakMemoryKiB() const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        }
        return 0;
    }

    // Sends `signal` and waits for the exit; the exit code, or -1 when it did not exit normally in time.
    int stop(int signal = SIGTERM)
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, signal);
        return waitForExit();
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
    std::string m_firstLine;
    std::thread m_drain;
};

// Runs the executable to its end: its exit code and standard output.
inline std::pair<int, std::string> runToEnd(std::vector<std::string> arguments)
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

inline std::ostream &operator<<(std::ostream &out, RawReply::End end)
{
    static const char *const names[] = {"Closed", "Reset", "StillOpen"};
    return out << names[static_cast<int>(end)];
}

// A TCP socket to 127.0.0.1:port, from the loopback address `from` (127.0.0.1 when empty; the tests'
// stand-in for another machine is 127.0.0.2 and up); with `wait` false the connection is only started.
// -1 when it cannot be made.
inline int connectedSocket(int port, const std::string &from = {}, bool wait = true)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    if (!from.empty()) {
        sockaddr_in source {};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1
            || ::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && !(!wait && errno == EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The loopback address a client connects from (see connectedSocket()).
struct From
{
    std::string address;
};

// A GET sent on a plain socket; the answer is read as it comes.
class RawClient
{
public:
    // Connects only (from 127.0.0.1, or the address `from`); send() writes the request.
    explicit RawClient(int port, const From &from = {})
    {
        m_socket = connectedSocket(port, from.address);
        if (m_socket < 0)
            m_reply.end = RawReply::End::Closed;
    }

    // A GET of `target` with `extraHeaders` (each line ending in CRLF) and "Connection: close".
    RawClient(int port, const std::string &target, const std::string &extraHeaders = {})
        : RawClient(port)
    {
        send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders
             + "Connection: close\r\n\r\n");
    }

    // Sends all of `bytes`; false when the connection is gone.
    bool send(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    ~RawClient()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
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

    // Reads until the server closes or resets the connection, or `limit` has passed (StillOpen).
    RawReply finishWithin(Clock::duration limit)
    {
        const auto deadline = Clock::now() + limit;
        while (m_reply.end == RawReply::End::StillOpen && Clock::now() < deadline)
            receive(deadline - Clock::now());
        return current();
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
        return current();
    }

    // What has come so far, without reading more.
    RawReply current() const
    {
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

inline RawReply rawGet(int port, const std::string &target)
{
    return RawClient(port, target).finish();
}

inline std::string headerValue(const RawReply &reply, const std::string &name)
{
    return firstCapture(reply.head, "\r\n" + name + ": ([^\r]*)\r\n");
}

// The body of a chunked answer without its framing; "<bad chunk>" when the framing is broken.
inline std::string unchunked(const std::string &body)
{
    std::string result;
    std::size_t at = 0;
    for (;;) {
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos || lineEnd == at)
            return "<bad chunk>";
        const std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
        if (size == 0)
            return result;
        result += body.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

// An answer as an HTTP client reads it: the status, the head, and the body without its framing.
struct HttpAnswer
{
    int status = 0; // 0: no answer
    std::string head;
    std::string body;
    std::string header(const std::string &name) const { return firstCapture(head, "\r\n" + name + ": ([^\r]*)\r\n"); }
};

// A GET of `target` with `extraHeaders` (each line ending in CRLF); the service closes every connection
// after its answer, so the answer is what came until then.
inline HttpAnswer httpGet(int port, const std::string &target, const std::string &extraHeaders = {})
{
    const RawReply reply = RawClient(port, target, extraHeaders).finish();
    HttpAnswer answer;
    const std::string status = firstCapture(reply.head, "^HTTP/1\\.[01] ([0-9]{3}) ");
    if (status.empty())
        return answer;
    answer.status = std::stoi(status);
    answer.head = reply.head;
    answer.body = headerValue(reply, "Transfer-Encoding") == "chunked" ? unchunked(reply.body) : reply.body;
    return answer;
}

struct WatchValues
{
    int status = 0;
    std::string page;
    std::string title;
    std::string videoId;
    std::string t;
};

inline WatchValues fetchWatchPage(int port, const std::string &target)
{
    const HttpAnswer answer = httpGet(port, target);
    WatchValues values;
    values.status = answer.status;
    values.page = answer.body;
    values.title = firstCapture(answer.body, TitlePattern);
    values.videoId = firstCapture(answer.body, VideoIdPattern);
    values.t = firstCapture(answer.body, TokenPattern);
    return values;
}

// The watch addresses on the index, by title.
inline std::map<std::string, std::string> indexAddresses(int port, const std::string &host = {})
{
    // A Host header of the test's own replaces the one RawClient sends.
    const HttpAnswer answer = host.empty() ? httpGet(port, "/") : [&] {
        RawClient client(port);
        client.send("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        const RawReply reply = client.finish();
        return HttpAnswer {200, reply.head, reply.body};
    }();
    std::map<std::string, std::string> addresses;
    const std::regex item("<li><a href=\"([^\"]+)\">([^<]*)</a>");
    for (auto it = std::sregex_iterator(answer.body.begin(), answer.body.end(), item); it != std::sregex_iterator();
         ++it)
        addresses[(*it)[2].str()] = (*it)[1].str();
    return addresses;
}

inline std::string idIn(const std::string &watchAddress)
{
    return firstCapture(watchAddress, "watch\\?v=([^&]+)$");
}

} // namespace videoservice_test
