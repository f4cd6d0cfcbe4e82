/*
 * Runs child processes and the pipes they write through one poll loop. Each pass of runUntil reaps
 * ended children, drops readers already closed, checks done(), passes any noted termination signal
 * on, runs the tick, and then polls the signal pipe and every reader. A readable pipe is drained
 * until it would block; one that ends or fails is closed and its onEnd is called once. m_ending,
 * m_killAt and m_killed hold the escalation from the first signal to SIGKILL after KillGrace, and
 * they are reset once no child is left and no termination signal was noted.
 */
#include "EventLoop.h"

#include "platform/ChildWait.h"
#include "platform/Poll.h"
#include "platform/SignalPipe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>

void EventLoop::watch(posix::Descriptor fd, DataHandler onData, std::function<void()> onEnd)
{
    m_readers.push_back({std::move(fd), std::move(onData), std::move(onEnd)});
}

void EventLoop::closeReader(Reader &reader)
{
    // A reader already closed is skipped, so onEnd runs at most once, even though the final pass
    // in runUntil calls this after readFrom may have closed it.
    if (!reader.fd)
        return;
    reader.fd.reset();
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
    // The descriptor is non-blocking, so one poll wake-up may yield several 4096-byte chunks, read
    // until the pipe is empty for now.
    for (;;) {
        const posix::Result<std::size_t> got = posix::readSome(reader.fd.get(), buffer, sizeof buffer);
        if (got && *got > 0) {
            reader.onData(std::string_view(buffer, *got));
            continue;
        }
        // Empty for now: the reader stays open for the next poll.
        if (!got && (got.failure().code == EAGAIN || got.failure().code == EWOULDBLOCK))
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
        const posix::Result<std::optional<int>> ended = posix::reapIfEnded(child.pid);
        // An empty optional means the child is still running.
        if (ended && !*ended)
            continue;
        // -1 makes later passes skip this child and marks it for the erase below.
        child.pid = -1;
        // A child we lost track of counts as failed.
        const int status = ended ? **ended : W_EXITCODE(127, 0);
        if (child.onExit)
            child.onExit(status);
    }
    std::erase_if(m_children, [](const Child &child) { return child.pid <= 0; });
    // With every child gone and no termination signal noted, the ending state is cleared, so
    // children added later are not signalled or killed.
    if (m_children.empty() && !posix::firstNotedSignal()) {
        m_ending = false;
        m_killed = false;
    }
}

void EventLoop::startEnding(int sig, Clock::time_point now)
{
    // Only the first call signals and sets the deadline, so later signals never push SIGKILL back.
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
    if (int sig = posix::firstNotedSignal())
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
        // Closed readers leave before the poll set is built, which keeps fds[i] matched to
        // m_readers[i - 1].
        std::erase_if(m_readers, [](const Reader &reader) { return !reader.fd; });
        if (done())
            return;
        // This is the last read of every pipe, then each is closed even if some descendant still
        // holds its write end.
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
            // With max, a late tick does not cause a burst of catch-up ticks. For example, with a
            // 100 ms interval, a tick due at 1000 and now at 1350, the next tick is due at 1350,
            // not 1100.
            m_nextTick = std::max(m_nextTick + m_tickInterval, now);
        }

        std::vector<pollfd> fds;
        fds.push_back({posix::signalPipeDescriptor(), POLLIN, 0});
        for (const Reader &reader : m_readers)
            fds.push_back({reader.fd.get(), POLLIN, 0});

        auto wakeAt = m_onTick ? m_nextTick : now + std::chrono::seconds(1);
        if (m_ending && !m_killed)
            wakeAt = std::min(wakeAt, m_killAt);
        // The wait is clamped to 0–1000 ms. A tick due 2500 ms ahead still means waking within a
        // second to reap children.
        auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        const posix::Result<int> ready = posix::pollFor(
            fds.data(), fds.size(), std::chrono::milliseconds(std::clamp<long long>(timeout, 0, 1000)));
        if (!ready || *ready == 0)
            continue;
        // The signal pipe is drained so that it does not stay readable and spin the loop.
        if (fds[0].revents)
            posix::drainSignalPipe();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents)
                readFrom(m_readers[i - 1]);
        }
    }
}
