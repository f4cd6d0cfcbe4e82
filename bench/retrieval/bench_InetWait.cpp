// CPU used by the process while it waits for a server-throttled 10-second transfer through Inet:
// the download's own loop, which sleeps in processEvents(WaitForMoreEvents), beside a naive loop
// that dispatches without waiting.

#include "ForkedHttpServer.h"
#include "retrieval/Inet.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

namespace {

constexpr int pieces = 200; // 1 KB every 50 ms: 200 KB in 10 seconds
constexpr int pieceBytes = 1024;
constexpr auto pieceInterval = std::chrono::milliseconds(50);

// getrusage with RUSAGE_SELF covers every thread of this process but not its children, so the
// forked server's sleeping and writing are not counted.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures
{
    double cpu = 0;
    double wall = 0;
    qint64 bytes = 0;
    // Example: 0.2 s of CPU over 10 s of wall time is 2 %. A wall time of zero gives 0.
    double percentOfCore() const { return wall > 0 ? 100.0 * cpu / wall : 0; }
};

// The flags decide the cost. With WaitForMoreEvents, processEvents sleeps until an event arrives.
// Without it, processEvents returns at once when nothing is pending, so the loop keeps a core busy
// for the whole transfer.
Figures measure(Inet &inet, const QString &url, QEventLoop::ProcessEventsFlags flags)
{
    QElapsedTimer wall;
    const double cpuBefore = cpuSeconds();
    wall.start();
    inet.Execute(url, QStringLiteral("GET"));
    while (inet.StillExecuting())
        QCoreApplication::processEvents(flags);
    Figures figures;
    figures.cpu = cpuSeconds() - cpuBefore;
    figures.wall = double(wall.nsecsElapsed()) / 1e9;
    // The byte count comes from the Content-Length header, not from bytes counted as they arrived.
    figures.bytes = inet.GetHeader(QStringLiteral("Content-Length")).toLongLong();
    return figures;
}

void print(const char *name, const Figures &figures)
{
    std::printf("%-36s %8.3f s CPU over %6.2f s = %6.2f %% of one core (%lld bytes)\n", name, figures.cpu,
                figures.wall, figures.percentOfCore(), static_cast<long long>(figures.bytes));
}

} // namespace

int main(int argc, char **argv)
{
    ForkedHttpServer server({{"/throttled",
                              {std::uint64_t(pieces) * pieceBytes, "application/octet-stream",
                               [](std::uint64_t, char *buffer, std::size_t size) {
                                   std::this_thread::sleep_for(pieceInterval);
                                   const std::size_t piece = std::min<std::size_t>(size, pieceBytes);
                                   std::fill_n(buffer, piece, 'v');
                                   return piece;
                               }}}});
    if (server.port() <= 0) {
        std::fprintf(stderr, "could not start the server\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QString url = QString::fromStdString(server.url("/throttled"));

    // One Inet serves both runs in turn, waiting first. Each measure() call starts its own clocks
    // after the previous transfer has ended.
    Inet inet;
    const Figures waiting = measure(inet, url, QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const Figures busy = measure(inet, url, QEventLoop::AllEvents);
    print("Inet, WaitForMoreEvents loop:", waiting);
    print("naive busy dispatch loop:", busy);
    // A CPU time of zero on the waiting run prints a ratio of 0 instead of dividing by zero.
    std::printf("ratio busy / waiting CPU: %.1f x\n", waiting.cpu > 0 ? busy.cpu / waiting.cpu : 0.0);
    // Example: 0.25 s of CPU over 10 s is 2.5 %, which passes the 3 % check.
    std::printf("waiting loop under 3 %% of one core: %s\n", waiting.percentOfCore() < 3.0 ? "yes" : "NO");
    return 0;
}
