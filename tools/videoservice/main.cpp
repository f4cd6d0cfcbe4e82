// quendal-videoservice: serves a folder of videos as watch pages and /get_video downloads.

#include "Options.h"
#include "StopSignal.h"
#include "VideoServer.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

using namespace videoservice;

namespace {

// Stops the server when SIGINT or SIGTERM arrives. The signals are blocked in every thread and taken
// here with sigwait(); SIGUSR1 only wakes the watcher when the server ended on its own.
class SignalWatcher
{
public:
    explicit SignalWatcher(VideoServer &server, StopSignal &stop, const sigset_t &signals)
        : m_server(server)
        , m_stop(stop)
        , m_signals(signals)
        , m_thread([this] { run(); })
    { }

    // Called once the server's listen loop has returned.
    int finish()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_listenEnded = true;
        }
        m_ended.notify_all();
        if (!m_stop.raised())
            pthread_kill(m_thread.native_handle(), SIGUSR1);
        m_thread.join();
        return m_signal;
    }

private:
    void run()
    {
        int signal = 0;
        sigwait(&m_signals, &signal);
        if (signal == SIGUSR1)
            return;
        m_signal = signal;
        std::fprintf(stderr, "quendal-videoservice: stopping (%s)\n",
                     signal == SIGINT ? "SIGINT" : "SIGTERM");
        m_stop.raise();
        // A signal that comes while the listen loop is still starting finds nothing to stop yet,
        // so stopping is repeated until the loop has ended.
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_listenEnded) {
            m_server.stop();
            m_ended.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    VideoServer &m_server;
    StopSignal &m_stop;
    sigset_t m_signals;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_listenEnded = false;
    int m_signal = 0;
    std::thread m_thread;
};

void printStartup(const VideoServer &server, const ServiceConfig &config, int port)
{
    const std::string origin = "http://" + config.bindAddress + ":" + std::to_string(port);
    std::printf("Listening on %s/\n", origin.c_str());
    const std::vector<Video> videos = server.library().videos();
    std::printf("Serving %zu video(s) from %s\n", videos.size(), config.library.c_str());
    for (const Video &video : videos)
        std::printf("  %s/watch?v=%s  %s\n", origin.c_str(), video.id.c_str(), video.title.c_str());
    std::fflush(stdout);
    for (const auto &[name, fault] : config.faults) {
        const bool present =
            std::any_of(videos.begin(), videos.end(), [&](const Video &v) { return v.fileName == name; });
        if (!present)
            std::fprintf(stderr, "quendal-videoservice: note: no file \"%s\" in the library yet (--fault)\n",
                         name.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    const ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.action == ParsedOptions::Action::Help) {
        std::cout << helpText();
        return 0;
    }
    if (parsed.action == ParsedOptions::Action::Fail) {
        std::cerr << "quendal-videoservice: " << parsed.error << "\nTry --help.\n";
        return 2;
    }
    const ServiceConfig &config = parsed.config;
    std::error_code error;
    if (!std::filesystem::is_directory(config.library, error)) {
        std::cerr << "quendal-videoservice: the library " << config.library << " is not a folder\n";
        return 2;
    }

    // Block the stop signals before any thread starts, so that only the watcher receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    StopSignal stop;
    VideoServer server(config, stop);
    int port = config.port;
    if (port == 0)
        port = server.bind_to_any_port(config.bindAddress);
    else if (!server.bind_to_port(config.bindAddress, port))
        port = -1;
    if (port <= 0) {
        std::cerr << "quendal-videoservice: cannot listen on " << config.bindAddress << ":" << config.port
                  << "\n";
        return 1;
    }
    printStartup(server, config, port);

    SignalWatcher watcher(server, stop, signals);
    server.listen_after_bind();
    const int signal = watcher.finish();
    return signal != 0 ? 0 : 1;
}
