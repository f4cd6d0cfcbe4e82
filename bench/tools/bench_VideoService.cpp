// The local video service beside nginx serving the same file: 8 clients at once each download a
// 256 MiB video, on a quiet machine and again during the abuse catalogue (clients that trickle their
// heads in from five other addresses, idle connections, huge request lines and header blocks, slow
// readers). Rounds interleave the two servers; the medians of the rounds are compared:
//
//   aggregate throughput       service >= 0.9 x nginx
//   server CPU per GiB sent    service <= 1.5 x nginx
//   peak resident memory       service < 32 MB
//
// It also reports how long a normal GET (a watch page; a small page for nginx) took meanwhile.
//
// Then, with wrk (when it is installed; scripts/setup installs it), short rounds of many small requests
// on 16 persistent connections, beside nginx with keep-alive on and with it off (a second nginx, in the
// same run): the watch page (a copy of it for nginx), 64 KiB ranges of the video, and the watch page of
// a service on a folder of 5000 videos beside that of the 5-video folder. Requests a second, their
// 99th percentile, the server's CPU per request, and the ratios:
//
//   pages and 64 KiB ranges    service >= 0.9 x nginx with keep-alive
//   5000-video watch page      the 5-video one's rate <= 1.5 x the 5000-video one's
//
// nginx (nginx-light from Debian) is started here with a configuration of its own, in a temporary
// folder, on a port of its own, and stopped at the end; so is the service.
//
//   bench_VideoService [ROUNDS] [--requests-only]     (default 5 rounds; --requests-only: the wrk
//                                                      rounds alone)

#include "tools/VideoServiceHarness.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace videoservice_test;
using namespace std::chrono_literals;

// Runs two servers under the same load and compares them: `Server` names what to fetch, `measure`
// times eight concurrent `download` calls while a `Prober` thread fetches the small page and, when
// `abused`, an `Abuse` object keeps its connection threads running; `cpuSeconds` brackets each
// measurement from `/proc`. `NginxProcess` starts nginx and waits until it answers,
// `ServiceProcess` starts the service, and `main` builds the shared files before either starts.
// `wrkRound` runs wrk in a pipe and scrapes its text output, and `requestRounds` groups those
// runs. `Series` and `median` reduce the rounds, and `verdict` prints each ratio and folds the
// results into one pass flag.
constexpr std::uint64_t VideoBytes = std::uint64_t(256) << 20;
constexpr int Clients = 8;
constexpr const char *Nginx = "/usr/sbin/nginx";

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Takes the values by copy so sorting leaves the caller's vector alone; an even count averages the
// two middle values, e.g. {4,1,3,2} sorts to {1,2,3,4} and gives (2+3)/2 = 2.5, while {3,1,2}
// gives 2; an empty vector gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Ends the whole process with status 1, so any failure in a round aborts the benchmark rather than
// skewing a median.
[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "bench_VideoService: %s\n", why.c_str());
    std::exit(1);
}

// CPU seconds (user and system) of a process and of its children (nginx's workers).
double cpuSeconds(pid_t pid)
{
    // Reads one process's stat line; the command name in parentheses may contain spaces, so
    // parsing starts after the last ')' and skips ") " to land on field 3.
    auto one = [](pid_t process) {
        std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            return 0.0;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        // Counting from field 3, fields 14 and 15 are utime and stime in clock ticks; dividing
        // their sum by _SC_CLK_TCK gives seconds, e.g. 250 ticks at 100 ticks/s is 2.5 s.
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    };
    double total = one(pid);
    // Only direct children of the main thread are listed, so nginx's workers under its master are
    // counted but deeper descendants are not.
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;)
        total += one(child);
    return total;
}

// One GET of a whole body, read and thrown away as it comes: the body bytes, 0 on any failure.
std::uint64_t download(int port, const std::string &target)
{
    const int fd = connectedSocket(port);
    if (fd < 0)
        return 0;
    // Connection: close makes the server end the stream after the body, so the loop below stops
    // when recv returns 0 instead of parsing a length.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return 0;
    }
    std::vector<char> buffer(256 * 1024);
    std::string head;
    std::uint64_t body = 0;
    bool inBody = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        // Once the head is complete every later byte is body, counted without keeping it, so
        // memory stays at the 256 KiB buffer however large the file.
        if (inBody) {
            body += static_cast<std::uint64_t>(n);
            continue;
        }
        head.append(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            inBody = true;
            // Bytes that arrived in the same read as the end of the head are already body: with a
            // 300-byte head ending at offset 296, the 4 bytes of CRLFCRLF end at 300 and the rest
            // of a 1000-byte read counts as 700 body bytes.
            body = head.size() - end - 4;
            // Any status other than 200 reports 0, which `measure` treats as a failed download; a
            // head that never completes also leaves 0.
            if (head.compare(0, 12, "HTTP/1.1 200") != 0)
                body = 0;
        }
    }
    ::close(fd);
    return body;
}

// A server under test: where it listens, what to fetch, and its process.
struct Server
{
    std::string name;
    int port = 0;
    std::string video; // the target of the big file
    std::string page; // a small page for the probes
    pid_t pid = 0;
};

// One measurement: decimal megabytes a second over the wall time of all clients, CPU seconds per
// binary GiB, and the probe times in seconds.
struct Round
{
    double megabytesPerSecond = 0;
    double cpuPerGiB = 0;
    double slowestProbe = 0; // seconds
    double medianProbe = 0;
};

// Normal GETs of the server's small page, every 100 ms until stopped: how long each took.
class Prober
{
public:
    // The thread starts in the initializer list and uses m_stop, m_mutex and m_times at once;
    // those members are declared before m_thread and so are built first, which is why m_thread
    // must stay last.
    explicit Prober(const Server &server)
        : m_thread([this, server] {
            while (!m_stop) {
                const auto start = Clock::now();
                // A failed or non-200 answer is recorded as 10 s, the same as the wait limit, so
                // errors show up as the slowest probe instead of vanishing.
                const RawReply reply = RawClient(server.port, server.page).finishWithin(10s);
                const double took = seconds(Clock::now() - start);
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_times.push_back(reply.head.compare(0, 12, "HTTP/1.1 200") == 0 ? took : 10.0);
                }
                // The 100 ms pause runs after each GET, so a probe that takes 2 s delays the next
                // one by 2.1 s; the count of probes therefore depends on how slow the server is.
                std::this_thread::sleep_for(100ms);
            }
        })
    { }
    // Must be called before the object is destroyed, since destroying a joinable std::thread
    // terminates the program; after the join the thread no longer touches m_times, so it is
    // returned without the lock.
    std::vector<double> finish()
    {
        m_stop = true;
        m_thread.join();
        return m_times;
    }

private:
    std::atomic<bool> m_stop {false};
    std::mutex m_mutex;
    std::vector<double> m_times;
    std::thread m_thread;
};

// The abuse catalogue against one server, running until destroyed.
class Abuse
{
public:
    // Every thread captures `this` and polls m_stop, so copying is deleted and the destructor is
    // the only way to stop them.
    explicit Abuse(const Server &server)
    {
        const int port = server.port;
        const std::string target = server.page;
        // 300 clients trickling their heads in from five other addresses, a byte every 2 s.
        m_threads.emplace_back([this, port, target] {
            // Connections are spread over five loopback source addresses so that any limit the
            // server applies per address is spread over five addresses rather than hit at once.
            const std::vector<std::string> from = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
            std::vector<int> sockets;
            for (int i = 0; i < 300; ++i) {
                const int fd = connectedSocket(port, from[std::size_t(i) % from.size()]);
                if (fd < 0)
                    continue;
                // The head stops in the middle of a header value with no CRLF, so the server never
                // sees a finished request from these 300 clients.
                const std::string start = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
                ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                sockets.push_back(fd);
            }
            while (!m_stop) {
                for (const int fd : sockets)
                    ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                // The 2 s wait is cut into twenty 100 ms sleeps so the destructor's stop is
                // noticed within about 100 ms.
                for (int i = 0; i < 20 && !m_stop; ++i)
                    std::this_thread::sleep_for(100ms);
            }
            for (const int fd : sockets)
                ::close(fd);
        });
        // 1000 idle connections.
        m_threads.emplace_back([this, port] {
            std::vector<int> sockets;
            for (int i = 0; i < 1000; ++i) {
                const int fd = connectedSocket(port, {}, false);
                if (fd >= 0)
                    sockets.push_back(fd);
            }
            while (!m_stop)
                std::this_thread::sleep_for(50ms);
            for (const int fd : sockets)
                ::close(fd);
        });
        // 64 request lines of 16 MiB and 64 blocks of 4 MiB of header fields, once each, at once.
        std::string fields;
        // 8192 lines of the 8-byte "X-A: b\r\n" make a 64 KiB piece; 64 of them make the 4 MiB
        // header block.
        for (int i = 0; i < 8192; ++i)
            fields += "X-A: b\r\n";
        for (int i = 0; i < 128; ++i) {
            const bool line = i % 2 == 0;
            // Even `i` sends a request line and odd `i` a header block, so the 128 threads split
            // into 64 of each; `fields` is captured by value, a 64 KiB copy per thread.
            m_threads.emplace_back([this, port, target, line, fields] {
                RawClient client(port);
                // The conditional picks the whole string: a line client sends only "GET /" and
                // then 16 MiB of 'a' (256 pieces of 64 KiB) with no CRLF, while a header client
                // sends a complete request line and Host before its fields.
                client.send(line ? "GET /" : "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                const std::string piece = line ? std::string(64 * 1024, 'a') : fields;
                const std::size_t total = line ? std::size_t(16) << 20 : std::size_t(4) << 20;
                for (std::size_t sent = 0; sent < total && !m_stop; sent += piece.size()) {
                    // A failed send means the server stopped reading or closed, which ends that
                    // client early; finishWithin then gives it 5 s to read whatever answer came
                    // back.
                    if (!client.send(piece))
                        break;
                }
                client.finishWithin(5s);
            });
        }
        // 40 clients reading the big file a kilobyte at a time.
        const std::string video = server.video;
        m_threads.emplace_back([this, port, video] {
            std::vector<int> sockets;
            for (int i = 0; i < 40; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                // The tiny receive buffer is set before connect so the advertised window stays
                // small from the start, holding the server's sends back.
                const int small = 4096;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<uint16_t>(port));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                    ::close(fd);
                    continue;
                }
                // No Connection: close here; these requests are meant to stay open for as long as
                // the abuse runs.
                const std::string request = "GET " + video + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                sockets.push_back(fd);
            }
            char piece[1024];
            while (!m_stop) {
                for (const int fd : sockets)
                    [[maybe_unused]] const ssize_t n = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
                std::this_thread::sleep_for(100ms);
            }
            for (const int fd : sockets)
                ::close(fd);
        });
        // The constructor returns only after this wait, so `measure` starts timing with the
        // connections already opened and sending.
        std::this_thread::sleep_for(1500ms); // the abuse in place before the downloads start
    }
    ~Abuse()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }
    Abuse(const Abuse &) = delete;
    Abuse &operator=(const Abuse &) = delete;

private:
    std::atomic<bool> m_stop {false};
    std::vector<std::thread> m_threads;
};

// 8 clients at once each download the video; with `abused`, during the abuse catalogue.
Round measure(const Server &server, bool abused)
{
    // The abuse is constructed first and destroyed after the prober finishes, so it spans both the
    // CPU window and the whole download; its load on the server is part of the CPU counted.
    std::unique_ptr<Abuse> abuse = abused ? std::make_unique<Abuse>(server) : nullptr;
    Prober prober(server);
    const double cpuBefore = cpuSeconds(server.pid);
    const auto start = Clock::now();
    // Each client thread writes only its own slot, so no lock is needed; the join below makes the
    // values visible to this thread.
    std::vector<std::uint64_t> bodies(Clients, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back([&, i] { bodies[std::size_t(i)] = download(server.port, server.video); });
    for (std::thread &client : clients)
        client.join();
    // Wall time runs from just before the first client starts until the last one finishes, so one
    // slow client lowers the whole round's throughput.
    const double wall = seconds(Clock::now() - start);
    const double cpu = cpuSeconds(server.pid) - cpuBefore;
    const std::vector<double> probes = prober.finish();
    abuse.reset();
    std::uint64_t total = 0;
    for (const std::uint64_t body : bodies) {
        // Every client must get exactly 256 MiB; a short or failed download ends the run through
        // `fail` instead of entering the medians.
        if (body != VideoBytes)
            fail(server.name + ": a client got " + std::to_string(body) + " of " + std::to_string(VideoBytes)
                 + " bytes");
        total += body;
    }
    Round round;
    // With 8 clients the total is 2 GiB = 2147.48 MB; over 2 s that is about 1074 MB/s, and 1 s of
    // server CPU gives 1 / 2 = 0.5 s per GiB.
    round.megabytesPerSecond = double(total) / 1e6 / wall;
    round.cpuPerGiB = cpu / (double(total) / double(1ULL << 30));
    round.slowestProbe = probes.empty() ? 0 : *std::max_element(probes.begin(), probes.end());
    round.medianProbe = median(probes);
    return round;
}

// nginx on its own configuration and port in `folder`, serving `root`; stopped with the object.
class NginxProcess
{
public:
    NginxProcess(const fs::path &folder, const fs::path &root, bool keepAlive = true)
    {
        // The free port is released before nginx binds it, so another process can take it
        // meanwhile; up to five ports are tried before giving up.
        for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
            const int port = freePort();
            // The config, pid file and body temp path take their names from `keepAlive`, so the
            // two instances sharing one folder do not overwrite each other's files; only error.log
            // is shared.
            const fs::path config = folder / (keepAlive ? "nginx.conf" : "nginx-close.conf");
            // "daemon off" keeps the spawned process as the master, so `m_pid` stays waitable and
            // its workers are its direct children for `cpuSeconds`; keep-alive is either limited
            // to 100 requests per connection or turned off with a zero timeout.
            writeFile(config, "daemon off;\nmaster_process on;\nworker_processes 2;\nworker_rlimit_nofile 8192;\n"
                              "pid " + (folder / (keepAlive ? "nginx.pid" : "nginx-close.pid")).string() + ";\nerror_log "
                    + (folder / "error.log").string()
                    + " crit;\nevents { worker_connections 4096; }\nhttp {\n    access_log off;\n"
                      "    sendfile on;\n    tcp_nopush on;\n    types { video/x-flv flv; text/html html; }\n"
                    + std::string(keepAlive ? "    keepalive_requests 100;\n" : "    keepalive_timeout 0;\n")
                    + "    client_body_temp_path " + (folder / (keepAlive ? "body" : "body-close")).string() + ";\n"
                    + "    server {\n        listen 127.0.0.1:" + std::to_string(port) + ";\n        root "
                    + root.string() + ";\n    }\n}\n");
            const std::string prefix = folder.string() + "/";
            const std::string configText = config.string();
            const std::string errors = (folder / "error.log").string();
            std::vector<char *> argv = {const_cast<char *>(Nginx),      const_cast<char *>("-p"),
                                        const_cast<char *>(prefix.c_str()), const_cast<char *>("-c"),
                                        const_cast<char *>(configText.c_str()), const_cast<char *>("-e"),
                                        const_cast<char *>(errors.c_str()), nullptr};
            if (posix_spawn(&m_pid, Nginx, nullptr, nullptr, argv.data(), environ) != 0)
                fail("cannot start nginx");
            const auto deadline = Clock::now() + 10s;
            while (Clock::now() < deadline) {
                // Readiness is a 200 for /page.html from `root`, so that page must exist before
                // construction; `main` writes it first.
                if (httpGet(port, "/page.html").status == 200) {
                    m_port = port;
                    break;
                }
                // If nginx has already exited, it is reaped here and m_pid cleared so `stop` does
                // not signal a recycled pid.
                if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = 0;
                    break; // the port was taken meanwhile: another one
                }
                std::this_thread::sleep_for(50ms);
            }
            // A start that never answered within 10 s is killed before the next attempt, so at
            // most one nginx per object is left running.
            if (m_port == 0)
                stop();
        }
        if (m_port == 0)
            fail("nginx did not start (see " + (folder / "error.log").string() + ")");
    }
    ~NginxProcess() { stop(); }
    NginxProcess(const NginxProcess &) = delete;
    NginxProcess &operator=(const NginxProcess &) = delete;

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }

private:
    // Binding to port 0 lets the kernel pick a free port; getsockname reads which, and closing the
    // socket frees it for nginx.
    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    // SIGTERM followed by a blocking wait, so the master and its workers are gone before the
    // temporary folder is removed.
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

    pid_t m_pid = 0;
    int m_port = 0;
};

void print(const char *what, const Round &round)
{
    // Probe times are stored in seconds and printed in milliseconds.
    std::printf("  %-22s %8.0f MB/s  %6.3f s CPU/GiB  normal GET median %6.1f ms, slowest %7.1f ms\n", what,
                round.megabytesPerSecond, round.cpuPerGiB, round.medianProbe * 1000, round.slowestProbe * 1000);
}

// Four parallel vectors, one entry per round for each metric, so each can be reduced by `median`
// on its own.
struct Series
{
    std::vector<double> throughput, cpu, slowest, medianProbe;
    void add(const Round &round)
    {
        throughput.push_back(round.megabytesPerSecond);
        cpu.push_back(round.cpuPerGiB);
        slowest.push_back(round.slowestProbe);
        medianProbe.push_back(round.medianProbe);
    }
};

// Returns `holds` unchanged so callers can collect the outcome with `&=`; passing true just prints
// a ratio for information.
bool verdict(const char *what, double value, bool holds)
{
    std::printf("%-58s %7.2f  %s\n", what, value, holds ? "PASS" : "MISS");
    return holds;
}

constexpr const char *Wrk = "/usr/bin/wrk";

// One wrk round: requests a second, the 99th percentile in ms, and the server's CPU per request (ms).
struct RequestRound
{
    double perSecond = 0;
    double p99 = 0;
    double cpuPerRequest = 0;
};

// The latency wrk prints ("631.00ms", "12.5us", "1.2s") in ms.
double milliseconds(const std::string &text)
{
    // atof reads the leading number and ignores the unit; the suffix then scales it.
    const double value = std::atof(text.c_str());
    // "us" and "ms" both end in "s", so they are tested before the bare "s": "12.5us" is 0.0125
    // ms, "631.00ms" is 631 ms and "1.2s" is 1200 ms.
    if (text.ends_with("us"))
        return value / 1000;
    if (text.ends_with("ms"))
        return value;
    if (text.ends_with("s"))
        return value * 1000;
    return value;
}

RequestRound wrkRound(int port, pid_t server, const std::string &target, const std::string &header)
{
    std::string command = std::string(Wrk) + " -t2 -c16 -d3s --latency";
    // An empty header adds no -H; the header is wrapped in single quotes for the shell, so it must
    // not contain one.
    if (!header.empty())
        command += " -H '" + header + "'";
    // stderr joins stdout so wrk's error text reaches the failure messages below.
    command += " 'http://127.0.0.1:" + std::to_string(port) + target + "' 2>&1";
    // The CPU window spans the whole wrk process, start-up and shutdown included, and the server's
    // CPU is read after pclose returns.
    const double cpuBefore = cpuSeconds(server);
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        fail("cannot run wrk");
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    ::pclose(pipe);
    const double cpu = cpuSeconds(server) - cpuBefore;
    RequestRound round;
    std::smatch match;
    if (std::regex_search(output, match, std::regex("Requests/sec:\\s+([0-9.]+)")))
        round.perSecond = std::atof(match[1].str().c_str());
    // Matches the 99% line of the latency distribution that --latency adds, keeping its unit for
    // `milliseconds`.
    if (std::regex_search(output, match, std::regex("\\n\\s+99%\\s+([0-9.]+[a-z]+)")))
        round.p99 = milliseconds(match[1].str());
    std::uint64_t requests = 0;
    if (std::regex_search(output, match, std::regex("([0-9]+) requests in")))
        requests = std::stoull(match[1].str());
    // Any non-2xx/3xx count printed by wrk ends the run, so a rate made of error answers never
    // enters the medians.
    if (std::regex_search(output, match, std::regex("Non-2xx or 3xx responses: ([0-9]+)")))
        fail("wrk got answers that are not 2xx on " + target + ":\n" + output);
    if (requests == 0)
        fail("wrk made no request on " + target + ":\n" + output);
    // CPU seconds times 1000 over the request count: 0.6 s over 30000 requests is 0.02 ms per
    // request.
    round.cpuPerRequest = cpu * 1000 / double(requests);
    return round;
}

// The wrk rounds, interleaved: `rounds` of each; the medians compared. True when every target holds.
bool requestRounds(int rounds, const Server &ours, const Server &peer, const Server &peerClosing, const Server &big)
{
    struct Kind
    {
        const char *name;
        std::string ourTarget, peerTarget, header;
    };
    // The range is inclusive: 1114111 - 1048576 + 1 = 65536 bytes, starting 1 MiB into the file.
    const std::string range = "Range: bytes=1048576-1114111"; // 64 KiB
    // Both targets in a kind get the same header; nginx gets a copy of the service's watch page
    // and the same video file.
    const std::vector<Kind> kinds = {
        {"watch page", ours.page, peer.page, {}},
        {"64 KiB range", ours.video, peer.video, range},
    };
    std::printf("\nwrk, 2 threads, 16 persistent connections, 3 s a round; %d interleaved rounds\n", rounds);
    bool all = true;
    for (const Kind &kind : kinds) {
        std::vector<double> service, nginx, nginxClosing, serviceP99, nginxP99, closingP99, serviceCpu, nginxCpu,
            closingCpu;
        for (int round = 0; round < rounds; ++round) {
            // The three servers run one after another in the same order each round, each for a 3 s
            // wrk run.
            const RequestRound a = wrkRound(ours.port, ours.pid, kind.ourTarget, kind.header);
            const RequestRound b = wrkRound(peer.port, peer.pid, kind.peerTarget, kind.header);
            const RequestRound c = wrkRound(peerClosing.port, peerClosing.pid, kind.peerTarget, kind.header);
            service.push_back(a.perSecond);
            nginx.push_back(b.perSecond);
            nginxClosing.push_back(c.perSecond);
            serviceP99.push_back(a.p99);
            nginxP99.push_back(b.p99);
            closingP99.push_back(c.p99);
            serviceCpu.push_back(a.cpuPerRequest);
            nginxCpu.push_back(b.cpuPerRequest);
            closingCpu.push_back(c.cpuPerRequest);
            std::printf("  %-13s service %8.0f/s  nginx %8.0f/s  nginx without keep-alive %8.0f/s\n", kind.name,
                        a.perSecond, b.perSecond, c.perSecond);
        }
        std::printf("  %s, medians: service %.0f/s (p99 %.2f ms, CPU %.3f ms/request), nginx %.0f/s (p99 %.2f ms, "
                    "CPU %.3f ms), nginx without keep-alive %.0f/s (p99 %.2f ms, CPU %.3f ms)\n",
                    kind.name, median(service), median(serviceP99), median(serviceCpu), median(nginx),
                    median(nginxP99), median(nginxCpu), median(nginxClosing), median(closingP99), median(closingCpu));
        const std::string what = std::string(kind.name) + " / nginx with keep-alive (target >= 0.9)";
        // Only the comparison with keep-alive nginx counts toward the result.
        all &= verdict(what.c_str(), median(service) / median(nginx), median(service) >= 0.9 * median(nginx));
        const std::string closing = std::string(kind.name) + " / nginx without keep-alive";
        // The comparison with nginx without keep-alive is printed with `true`, so it can never
        // miss.
        verdict(closing.c_str(), median(service) / median(nginxClosing), true);
    }
    std::vector<double> few, many, fewP99, manyP99;
    // The 5-video and 5000-video services alternate within each round, so both see the same
    // machine state.
    for (int round = 0; round < rounds; ++round) {
        const RequestRound a = wrkRound(ours.port, ours.pid, ours.page, {});
        const RequestRound b = wrkRound(big.port, big.pid, big.page, {});
        few.push_back(a.perSecond);
        many.push_back(b.perSecond);
        fewP99.push_back(a.p99);
        manyP99.push_back(b.p99);
        std::printf("  watch page    5 videos %8.0f/s  5000 videos %8.0f/s\n", a.perSecond, b.perSecond);
    }
    std::printf("  watch page, medians: 5 videos %.0f/s (p99 %.2f ms), 5000 videos %.0f/s (p99 %.2f ms)\n",
                median(few), median(fewP99), median(many), median(manyP99));
    // For example 6000/s against 4500/s gives 1.33 and passes, while 6000/s against 3500/s gives
    // 1.71 and misses.
    all &= verdict("5-video watch page / 5000-video one (target <= 1.5)", median(few) / median(many),
                   median(few) <= 1.5 * median(many));
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    bool requestsOnly = false;
    // Any argument other than --requests-only is read as the round count; text that is not a
    // number gives 0, which becomes 1, and the last such argument wins.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--requests-only")
            requestsOnly = true;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    if (!fs::exists(serviceExecutable()))
        fail("no " + serviceExecutable().string() + " (set QUENDAL_APP_DIR)");
    if (!fs::exists(Nginx))
        fail(std::string("no ") + Nginx + " (scripts/setup installs nginx-light)");
    // Room for the abuse's connections in this process.
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The abuse opens about 1470 connections from this process; the soft limit goes up to 8192 or
    // the hard limit, whichever is lower.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    TempFolder folder;
    // nginx's workers may run as another user: they may read the folder (the test's own, in /tmp).
    ::chmod(folder.path().c_str(), 0755);
    // `library` is served by the service and `www` by nginx, and both hold the same video file.
    const fs::path library = folder.path() / "library";
    const fs::path www = folder.path() / "www";
    fs::create_directories(library);
    fs::create_directories(www);
    {
        std::ofstream video(library / "video.flv", std::ios::binary);
        // The same 1 MiB block is written 256 times to reach exactly 256 MiB, since VideoBytes is
        // a whole number of blocks.
        const std::string block = randomBytes(1 << 20, 21);
        for (std::uint64_t written = 0; written < VideoBytes; written += block.size())
            video << block;
    }
    // A hard link rather than a copy, so both servers read the same bytes from one file without a
    // second 256 MiB write; it needs both names on one filesystem, which the shared temporary
    // folder gives.
    fs::create_hard_link(library / "video.flv", www / "video.flv");
    // Five videos in all (the others small); and a folder of 5000 (empty files, one of them the video).
    for (int i = 1; i <= 4; ++i)
        writeFile(library / ("other " + std::to_string(i) + ".flv"), randomBytes(1000, 30 + i));
    const fs::path bigLibrary = folder.path() / "library-5000";
    fs::create_directories(bigLibrary);
    // 4999 empty files plus the linked video make the 5000; the %04d names are all distinct.
    for (int i = 0; i < 4999; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "video %04d.flv", i);
        writeFile(bigLibrary / name, "");
    }
    fs::create_hard_link(library / "video.flv", bigLibrary / "video.flv");

    ServiceProcess service({"--port", "0", "--library", library.string()});
    if (!service.started())
        fail("the video service did not start: " + service.log());
    // The watch target is built from the service's own index, so it names the video the service
    // actually lists.
    const std::string watch = "/watch?v=" + idIn(indexAddresses(service.port()).at("video"));
    const WatchValues values = fetchWatchPage(service.port(), watch);
    // nginx serves a copy of the service's watch page, so both answer the small-page requests with
    // a body of the same size; it is written before either nginx starts because their readiness
    // check fetches it.
    writeFile(www / "page.html", values.page);
    NginxProcess nginx(folder.path(), www);
    NginxProcess nginxClosing(folder.path(), www, false);

    const Server ours {"quendal-videoservice", service.port(),
                       "/get_video?video_id=" + values.videoId + "&t=" + values.t, watch, service.pid()};
    const Server peer {"nginx", nginx.port(), "/video.flv", "/page.html", nginx.pid()};

    const bool haveWrk = fs::exists(Wrk);
    bool requestTargets = true;
    if (haveWrk) {
        // The 5000-video service lives only inside this block, so it is stopped before the
        // download rounds begin.
        ServiceProcess bigService({"--port", "0", "--library", bigLibrary.string()});
        if (!bigService.started())
            fail("the video service on 5000 videos did not start: " + bigService.log());
        bigService.drainOutput();
        const std::string bigWatch = "/watch?v=" + idIn(indexAddresses(bigService.port()).at("video"));
        const Server big {"quendal-videoservice, 5000 videos", bigService.port(), ours.video, bigWatch,
                          bigService.pid()};
        const Server closing {"nginx without keep-alive", nginxClosing.port(), peer.video, peer.page,
                              nginxClosing.pid()};
        // The request rounds use at most 3 rounds whatever was asked, since each round takes
        // several wrk runs of 3 s.
        requestTargets = requestRounds(std::min(rounds, 3), ours, peer, closing, big);
    } else {
        std::printf("no %s: the rounds of small requests are left out (scripts/setup installs wrk)\n", Wrk);
    }
    // With --requests-only the download rounds are skipped and only the wrk targets are reported.
    if (requestsOnly) {
        std::printf("%s\n", requestTargets ? "every target holds" : "a target is missed");
        return 0;
    }

    std::printf("%d clients at once each download %llu MiB; %d interleaved rounds\n", Clients,
                static_cast<unsigned long long>(VideoBytes >> 20), rounds);
    Series serviceQuiet, nginxQuiet, serviceAbused, nginxAbused;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        // The order alternates, so that neither server always runs on a warmer machine.
        const bool serviceFirst = round % 2 == 1;
        for (const bool abused : {false, true}) {
            for (int i = 0; i < 2; ++i) {
                // Round 1 runs the service first and round 2 nginx first: quiet service, quiet
                // nginx, abused service, abused nginx, then nginx, service, nginx, service.
                const bool isService = (i == 0) == serviceFirst;
                const Round measured = measure(isService ? ours : peer, abused);
                (isService ? (abused ? serviceAbused : serviceQuiet) : (abused ? nginxAbused : nginxQuiet)).add(measured);
                const std::string what = std::string(isService ? "service" : "nginx") + (abused ? ", abused" : "");
                print(what.c_str(), measured);
            }
        }
    }
    // Read before `stop` so the process still exists to report its peak.
    const long peakKiB = service.peakMemoryKiB();
    service.stop();

    std::printf("\nmedians of %d rounds                        service    nginx\n", rounds);
    std::printf("  throughput, MB/s                          %8.0f %8.0f\n", median(serviceQuiet.throughput),
                median(nginxQuiet.throughput));
    std::printf("  throughput during the abuse, MB/s         %8.0f %8.0f\n", median(serviceAbused.throughput),
                median(nginxAbused.throughput));
    std::printf("  server CPU per GiB, s                     %8.3f %8.3f\n", median(serviceQuiet.cpu),
                median(nginxQuiet.cpu));
    std::printf("  server CPU per GiB during the abuse, s    %8.3f %8.3f\n", median(serviceAbused.cpu),
                median(nginxAbused.cpu));
    std::printf("  normal GET, median of medians, ms         %8.1f %8.1f\n", median(serviceQuiet.medianProbe) * 1000,
                median(nginxQuiet.medianProbe) * 1000);
    // The slowest probe is the maximum over all rounds, not a median, so one stall in any abused
    // round shows here.
    std::printf("  normal GET during the abuse, slowest, ms  %8.1f %8.1f\n",
                *std::max_element(serviceAbused.slowest.begin(), serviceAbused.slowest.end()) * 1000,
                *std::max_element(nginxAbused.slowest.begin(), nginxAbused.slowest.end()) * 1000);
    // KiB times 1024 gives bytes, shown in decimal megabytes: 31250 KiB is 32.0 MB.
    std::printf("  service peak resident memory: %.1f MB\n\n", double(peakKiB) * 1024 / 1e6);

    bool all = true;
    all &= verdict("throughput / nginx's (target >= 0.9)", median(serviceQuiet.throughput) / median(nginxQuiet.throughput),
                   median(serviceQuiet.throughput) >= 0.9 * median(nginxQuiet.throughput));
    all &= verdict("throughput during the abuse / nginx's (target >= 0.9)",
                   median(serviceAbused.throughput) / median(nginxAbused.throughput),
                   median(serviceAbused.throughput) >= 0.9 * median(nginxAbused.throughput));
    all &= verdict("CPU per GiB / nginx's (target <= 1.5)", median(serviceQuiet.cpu) / median(nginxQuiet.cpu),
                   median(serviceQuiet.cpu) <= 1.5 * median(nginxQuiet.cpu));
    all &= verdict("CPU per GiB during the abuse / nginx's (target <= 1.5)",
                   median(serviceAbused.cpu) / median(nginxAbused.cpu),
                   median(serviceAbused.cpu) <= 1.5 * median(nginxAbused.cpu));
    // The limit is strict and decimal: 31250 KiB is exactly 32e6 bytes and misses.
    all &= verdict("peak resident memory, MB (target < 32)", double(peakKiB) * 1024 / 1e6,
                   double(peakKiB) * 1024 < 32e6);
    all &= requestTargets;
    std::printf("%s\n", all ? "every target holds" : "a target is missed");
    return 0;
}
