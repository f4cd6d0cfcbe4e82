/*
 * Runs the service from its command-line arguments to exit. It parses the options, checks the
 * library folder, blocks SIGINT and SIGTERM before any thread starts, and installs the signal
 * pipe. It then sizes the connection count to the descriptor limit, listens, and starts the
 * VideoServer. After printing the watch addresses, the main thread waits for a stop signal and
 * then stops the server. The exit code is 0 after a signal, 1 for setup failures or a wait that
 * ends without one, and 2 for bad options or a library that is not a folder.
 */
#include "Service.h"

#include "Limits.h"
#include "Options.h"
#include "RequestParts.h"
#include "VideoServer.h"

#include "http/ListeningSocket.h"

#include "platform/Poll.h"
#include "platform/SignalPipe.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>

namespace videoservice {

namespace {

// The one set of stop signals used for both blocking in runService() and unblocking in
// waitForStopSignal().
sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Many connections at once need many descriptors: the soft limit is raised to the hard one. The
// connections the service takes in all, within what the descriptors allow.
unsigned connectionsAllowed()
{
    rlimit limit {};
    // If the limit cannot be read, the compiled-in connection count is used unchanged.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return limits::Connections;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // If raising to the hard limit is refused, the limit is read again so that the current
        // soft limit is used.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // An unlimited soft limit puts no bound on descriptors, so only limits::Connections applies.
    if (limit.rlim_cur == RLIM_INFINITY)
        return limits::Connections;
    // Some descriptors are kept spare for the listening socket, files and pipes. A soft limit at
    // or below twice the spare count is halved instead, so the result stays above zero for any
    // limit of 2 or more.
    const rlim_t usable = limit.rlim_cur > 2 * limits::SpareDescriptors ? limit.rlim_cur - limits::SpareDescriptors
                                                                         : limit.rlim_cur / 2;
    return static_cast<unsigned>(std::min<rlim_t>(limits::Connections, usable));
}

void printStartup(const VideoServer &server, const ServiceConfig &config, int port)
{
    // The port here is the bound one, so a configured port of 0 shows the port actually chosen.
    const std::string origin = "http://" + hostPart(config.bindAddress, port);
    std::printf("Listening on %s/\n", origin.c_str());
    const std::vector<Video> videos = server.library().videos();
    std::printf("Serving %zu video(s) from %s\n", videos.size(), config.library.c_str());
    for (const Video &video : videos)
        std::printf("  %s/watch?v=%s  %s\n", origin.c_str(), video.id.c_str(), video.title.c_str());
    std::fflush(stdout);
    // A --fault naming a file not yet in the library is only noted and does not stop startup.
    for (const auto &[name, fault] : config.faults) {
        const bool present = std::any_of(videos.begin(), videos.end(),
                                         [&wanted = name](const Video &v) { return v.fileName == wanted; });
        if (!present)
            std::fprintf(stderr, "quendal-videoservice: note: no file \"%s\" in the library yet (--fault)\n",
                         name.c_str());
    }
}

// Waits on this thread until SIGINT or SIGTERM comes: the signal.
int waitForStopSignal()
{
    const sigset_t signals = stopSignals();
    // The signals are unblocked only here, so this thread is the one that receives them. The other
    // threads keep them blocked.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    while (posix::firstNotedSignal() == 0) {
        // A failed wait ends the loop. firstNotedSignal() may then still be 0.
        if (!posix::pollOne(posix::signalPipeDescriptor(), POLLIN, std::chrono::milliseconds(-1)))
            break;
        // The pipe is drained so that the next poll blocks again until a new signal arrives.
        posix::drainSignalPipe();
    }
    return posix::firstNotedSignal();
}

} // namespace

int runService(const std::vector<std::string> &arguments)
{
    const ParsedOptions parsed = parseOptions(arguments);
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
    // The error_code overload keeps a missing or unreadable path from throwing. Either case is
    // reported as not a folder.
    if (!std::filesystem::is_directory(config.library, error)) {
        std::cerr << "quendal-videoservice: the library " << config.library << " is not a folder\n";
        return 2;
    }

    // The stop signals are blocked before any thread starts, so that only this thread takes them (in
    // waitForStopSignal()).
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (const posix::Result<void> installed = posix::installSignalPipe({SIGINT, SIGTERM}); !installed) {
        std::cerr << "quendal-videoservice: " << installed.failure().text << "\n";
        return 1;
    }
    // With SIGPIPE ignored, writing to a socket the client has closed returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const unsigned connections = connectionsAllowed();

    posix::Result<http::ListeningSocket> listening = http::listenOn(
        config.bindAddress, config.port, {limits::ListenBacklog, limits::DeferAcceptSeconds});
    if (!listening) {
        std::cerr << "quendal-videoservice: cannot listen on " << hostPart(config.bindAddress, config.port) << ": "
                  << listening.failure().text << "\n";
        return 1;
    }
    // The port is taken from the socket because config.port may be 0.
    const int port = listening->port;
    VideoServer server(config);
    // The listening socket is moved into the server, which owns it from here on.
    if (const posix::Result<void> started = server.start(std::move(listening->socket), connections); !started) {
        std::cerr << "quendal-videoservice: cannot serve on " << hostPart(config.bindAddress, port) << ": "
                  << started.failure().text << "\n";
        return 1;
    }
    printStartup(server, config, port);

    const int signal = waitForStopSignal();
    if (signal != 0)
        std::fprintf(stderr, "quendal-videoservice: stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    server.stop();
    // Reaching this point with no signal means the wait failed, which is reported as exit code 1.
    return signal != 0 ? 0 : 1;
}

} // namespace videoservice
