#pragma once

#include "platform/Descriptor.h"

#include <chrono>
#include <functional>
#include <string_view>
#include <sys/types.h>
#include <vector>

// One poll loop for the children's pipes, a steady tick and the signals (the signal pipe of the
// POSIX layer). A termination signal is passed on to every child still running; a child that ignores
// it gets SIGKILL after a grace period.
class EventLoop
{
public:
    using Clock = std::chrono::steady_clock;
    using DataHandler = std::function<void(std::string_view)>;
    using ExitHandler = std::function<void(int status)>;

    // Reads fd (non-blocking) until its end, then closes it and calls onEnd.
    void watch(posix::Descriptor fd, DataHandler onData, std::function<void()> onEnd = {});
    void addChild(pid_t pid, ExitHandler onExit);
    void setTick(std::chrono::milliseconds interval, std::function<void()> onTick);

    // Runs until done() holds, or until no child is left (what their pipes still hold is read
    // then, and the pipes are closed even when some descendant keeps one open).
    void runUntil(const std::function<bool()> &done);
    // Ends every child as a termination signal would: SIGTERM now, SIGKILL after the grace period.
    // Once they are all gone, children started later run on (unless a termination signal came).
    void endChildren();

    static constexpr std::chrono::seconds KillGrace {3};

private:
    struct Reader
    {
        posix::Descriptor fd;
        DataHandler onData;
        std::function<void()> onEnd;
    };
    struct Child
    {
        pid_t pid;
        ExitHandler onExit;
    };

    void readFrom(Reader &reader);
    void closeReader(Reader &reader);
    void reapChildren();
    void passOnTermination(Clock::time_point now);
    void startEnding(int sig, Clock::time_point now);

    std::vector<Reader> m_readers;
    std::vector<Child> m_children;
    std::chrono::milliseconds m_tickInterval {0};
    std::function<void()> m_onTick;
    Clock::time_point m_nextTick;
    bool m_ending = false;
    Clock::time_point m_killAt;
    bool m_killed = false;
};
