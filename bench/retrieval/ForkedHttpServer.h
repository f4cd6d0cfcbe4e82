/*
 * Runs an HTTP server for a fixed map of paths in a forked child, on a loopback port the kernel
 * picks. The parent learns that port through a pipe and kills and reaps the child on destruction.
 * The child builds a Routes handler, listens, starts a daemon with one thread per connection,
 * writes its port (or -1 on any failure) to the pipe, then sleeps forever. Each request looks up
 * its exact path: unknown paths get a 404 text answer, and known ones get a 200 stream of `length`
 * bytes whose Body pulls data from the route's `body` function.
 */
#pragma once

// An HTTP server on 127.0.0.1 in a child process, so the benchmark's own figures (CPU time,
// memory) hold the client alone. Fork before the application object is made.

#include "videoservice/http/Daemon.h"
#include "videoservice/http/ListeningSocket.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// One path's answer: `length` bytes of `type`, made piece by piece by `body` (which puts up to `size`
// bytes from `offset` on into `buffer` and returns how many; it may take its time, as each connection
// has a thread of its own).
struct ForkedRoute
{
    std::uint64_t length;
    std::string type;
    std::function<std::size_t(std::uint64_t offset, char *buffer, std::size_t size)> body;
};

class ForkedHttpServer
{
public:
    // Forks; the child serves `routes` until killed, and never returns.
    explicit ForkedHttpServer(std::map<std::string, ForkedRoute> routes)
    {
        int channel[2];
        // If the pipe fails, m_child and m_port both stay -1, so port() reports -1 and the
        // destructor has no child to kill.
        if (::pipe(channel) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(channel[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            Routes handler {std::move(routes)};
            int port = -1;
            posix::Result<videoservice::http::ListeningSocket> listening =
                videoservice::http::listenOn("127.0.0.1", 0, {64, 0});
            std::unique_ptr<videoservice::http::Daemon> daemon;
            if (listening) {
                port = listening->port;
                videoservice::http::DaemonSettings settings;
                settings.listening = std::move(listening->socket);
                settings.threads = videoservice::http::DaemonSettings::Threads::OnePerConnection;
                posix::Result<std::unique_ptr<videoservice::http::Daemon>> started =
                    videoservice::http::Daemon::start(std::move(settings), handler);
                if (started)
                    daemon = std::move(*started);
                else
                    port = -1;
            }
            // The parent blocks reading this value, so it is written even when it is -1; otherwise
            // the parent would wait until the child died.
            [[maybe_unused]] const ssize_t written = ::write(channel[1], &port, sizeof port);
            ::close(channel[1]);
            // The handler and daemon live on this frame, so the child must never leave it while
            // serving.
            for (;;)
                ::pause();
        }
        ::close(channel[1]);
        // A failed fork, or a child that exits before writing its port, leaves m_port at -1.
        if (m_child < 0 || ::read(channel[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = -1;
        ::close(channel[0]);
    }
    ~ForkedHttpServer()
    {
        // waitpid reaps the killed child so that it does not linger as a zombie.
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
    }
    ForkedHttpServer(const ForkedHttpServer &) = delete;
    ForkedHttpServer &operator=(const ForkedHttpServer &) = delete;

    int port() const { return m_port; }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    class Body final : public videoservice::http::BodySource
    {
    public:
        explicit Body(const ForkedRoute &route)
            : m_route(route)
        { }
        std::ptrdiff_t read(std::uint64_t position, char *buffer, std::size_t size) override
        {
            const std::size_t got = m_route.body(position, buffer, size);
            // A route whose `body` yields 0 bytes makes read return Cut instead of a count.
            return got > 0 ? static_cast<std::ptrdiff_t>(got) : Cut;
        }

    private:
        // Refers into the child's Routes map, which lives until the child is killed.
        const ForkedRoute &m_route;
    };

    struct Routes final : videoservice::http::Handler
    {
        explicit Routes(std::map<std::string, ForkedRoute> all)
            : routes(std::move(all))
        { }
        std::map<std::string, ForkedRoute> routes;

        bool admit(const videoservice::http::Address &) override { return true; }
        void opened(videoservice::http::Connection) override { }
        void closed(videoservice::http::Connection) override { }
        void ended(const videoservice::http::Exchange &) override { }
        videoservice::http::Answer answer(const videoservice::http::Request &request) override
        {
            using videoservice::http::Response;
            const auto route = routes.find(std::string(request.path()));
            if (route == routes.end()) {
                posix::Result<Response> missing = Response::text("not found");
                return {404, std::move(*missing), {}, {}};
            }
            posix::Result<Response> response =
                Response::stream(route->second.length, std::make_unique<Body>(route->second), 64 * 1024);
            response->header("Content-Type", route->second.type);
            return {200, std::move(*response), {}, {}};
        }
    };

    pid_t m_child = -1;
    int m_port = -1;
};
