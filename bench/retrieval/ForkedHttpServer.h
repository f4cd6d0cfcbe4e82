#pragma once

// An HTTP server on 127.0.0.1 in a child process, so the benchmark's own figures (CPU time,
// memory) hold the client alone. Fork before the application object is made.

#include <httplib.h>

#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class ForkedHttpServer
{
public:
    // Forks; the child registers its routes with setup, serves until killed, and never returns.
    explicit ForkedHttpServer(const std::function<void(httplib::Server &)> &setup)
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(channel[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            httplib::Server server;
            setup(server);
            const int port = server.bind_to_any_port("127.0.0.1");
            [[maybe_unused]] const ssize_t written = ::write(channel[1], &port, sizeof port);
            ::close(channel[1]);
            server.listen_after_bind();
            ::_exit(0);
        }
        ::close(channel[1]);
        if (m_child < 0 || ::read(channel[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = -1;
        ::close(channel[0]);
    }
    ~ForkedHttpServer()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGTERM);
            ::waitpid(m_child, nullptr, 0);
        }
    }
    ForkedHttpServer(const ForkedHttpServer &) = delete;
    ForkedHttpServer &operator=(const ForkedHttpServer &) = delete;

    int port() const { return m_port; }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    pid_t m_child = -1;
    int m_port = -1;
};
