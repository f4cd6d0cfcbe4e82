#include "Service.h"

#include "Options.h"
#include "RequestParts.h"
#include "SignalWatcher.h"
#include "StopSignal.h"
#include "VideoServer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sys/resource.h>
#include <utility>

namespace videoservice {

namespace {

// Many connections at once need many descriptors: the soft limit is raised to the hard one.
void raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void printStartup(const VideoServer &server, const ServiceConfig &config, int port)
{
    const std::string origin = "http://" + hostPart(config.bindAddress, port);
    std::printf("Listening on %s/\n", origin.c_str());
    const std::vector<Video> videos = server.library().videos();
    std::printf("Serving %zu video(s) from %s\n", videos.size(), config.library.c_str());
    for (const Video &video : videos)
        std::printf("  %s/watch?v=%s  %s\n", origin.c_str(), video.id.c_str(), video.title.c_str());
    std::fflush(stdout);
    for (const auto &[name, fault] : config.faults) {
        const bool present = std::any_of(videos.begin(), videos.end(),
                                         [&wanted = name](const Video &v) { return v.fileName == wanted; });
        if (!present)
            std::fprintf(stderr, "quendal-videoservice: note: no file \"%s\" in the library yet (--fault)\n",
                         name.c_str());
    }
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
    if (!std::filesystem::is_directory(config.library, error)) {
        std::cerr << "quendal-videoservice: the library " << config.library << " is not a folder\n";
        return 2;
    }

    // The stop signals are blocked before any thread starts, so that only the watcher receives them.
    SignalWatcher::blockStopSignals();
    if (const posix::Result<void> installed = SignalWatcher::installSignals(); !installed) {
        std::cerr << "quendal-videoservice: " << installed.failure().text << "\n";
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    // The stop of the workers, and the watcher's word that the listen loop has ended.
    posix::Result<posix::WakePipe> stopPipe = posix::WakePipe::make();
    posix::Result<posix::WakePipe> finishedPipe = posix::WakePipe::make();
    for (const posix::Result<posix::WakePipe> *pipe : {&stopPipe, &finishedPipe}) {
        if (!*pipe) {
            std::cerr << "quendal-videoservice: cannot create a stop pipe: " << pipe->failure().text << "\n";
            return 1;
        }
    }
    StopSignal stop(std::move(*stopPipe));
    VideoServer server(config, stop);
    const posix::Result<int> bound = server.bind(config.bindAddress, config.port);
    if (!bound) {
        std::cerr << "quendal-videoservice: cannot listen on " << hostPart(config.bindAddress, config.port)
                  << ": " << bound.failure().text << "\n";
        return 1;
    }
    printStartup(server, config, *bound);

    SignalWatcher watcher(server, stop, std::move(*finishedPipe));
    server.run();
    const int signal = watcher.finish();
    const int code = signal != 0 ? 0 : 1;
    if (!server.drained()) {
        // A worker is still inside the library reading a request that does not end; the process ends
        // without waiting for it (and without destroying the server it uses).
        std::fprintf(stderr, "quendal-videoservice: leaving connections that did not end\n");
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}

} // namespace videoservice
