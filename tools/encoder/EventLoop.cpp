#include "EventLoop.h"

#include "Signals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

void EventLoop::watch(int fd, DataHandler onData, std::function<void()> onEnd)
{
    m_readers.push_back({fd, std::move(onData), std::move(onEnd)});
}

void EventLoop::closeReader(Reader &reader)
{
    if (reader.fd < 0)
        return;
    close(reader.fd);
    reader.fd = -1;
    if (reader.onEnd)
        reader.onEnd();
}

void EventLoop::addChild(pid_t pid, ExitHandler onExit)
{
    m_children.push_back({pid, std::move(onExit)});
}

void EventLoop::setTick(std::chrono::milliseconds interval, std::function<void()> onTick)
{
    m_tickInterval = interval;
    m_onTick = std::move(onTick);
    m_nextTick = Clock::now() + interval;
}

void EventLoop::readFrom(Reader &reader)
{
    char buffer[4096];
    for (;;) {
        ssize_t got = read(reader.fd, buffer, sizeof buffer);
        if (got > 0) {
            reader.onData(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeReader(reader); // end of the pipe, or a failure that no retry mends
        return;
    }
}

void EventLoop::reapChildren()
{
    for (Child &child : m_children) {
        if (child.pid <= 0)
            continue;
        int status = 0;
        pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == 0 || (done < 0 && errno == EINTR))
            continue;
        child.pid = -1;
        if (done < 0)
            status = W_EXITCODE(127, 0); // lost track of it: count it as failed
        if (child.onExit)
            child.onExit(status);
    }
    std::erase_if(m_children, [](const Child &child) { return child.pid <= 0; });
}

void EventLoop::startEnding(int sig, Clock::time_point now)
{
    if (m_ending)
        return;
    m_ending = true;
    m_killAt = now + KillGrace;
    for (const Child &child : m_children)
        kill(child.pid, sig);
}

void EventLoop::endChildren()
{
    startEnding(SIGTERM, Clock::now());
}

void EventLoop::passOnTermination(Clock::time_point now)
{
    if (int sig = terminationSignal())
        startEnding(sig, now);
    if (!m_ending)
        return;
    if (!m_killed && now >= m_killAt) {
        m_killed = true;
        for (const Child &child : m_children)
            kill(child.pid, SIGKILL);
    }
}

void EventLoop::runUntil(const std::function<bool()> &done)
{
    for (;;) {
        reapChildren();
        std::erase_if(m_readers, [](const Reader &reader) { return reader.fd < 0; });
        if (done())
            return;
        if (m_children.empty()) {
            for (Reader &reader : m_readers) {
                readFrom(reader);
                closeReader(reader);
            }
            m_readers.clear();
            return;
        }

        auto now = Clock::now();
        passOnTermination(now);
        if (m_onTick && now >= m_nextTick) {
            m_onTick();
            m_nextTick = std::max(m_nextTick + m_tickInterval, now);
        }

        std::vector<pollfd> fds;
        fds.push_back({signalWakeFd(), POLLIN, 0});
        for (const Reader &reader : m_readers)
            fds.push_back({reader.fd, POLLIN, 0});

        auto wakeAt = m_onTick ? m_nextTick : now + std::chrono::seconds(1);
        if (m_ending && !m_killed)
            wakeAt = std::min(wakeAt, m_killAt);
        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        int ready = poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(timeout, 0, 1000)));
        if (ready <= 0)
            continue;
        if (fds[0].revents)
            drainSignalWake();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents)
                readFrom(m_readers[i - 1]);
        }
    }
}
