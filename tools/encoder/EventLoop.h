#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <sys/types.h>
#include <vector>

// One poll loop for the children's pipes, a steady tick and the signals. A termination signal is
// passed on to every child still running; a child that ignores it gets SIGKILL after a grace
// period.
class EventLoop
{
public:
    using Clock = std::chrono::steady_clock;
    using DataHandler = std::function<void(std::string_view)>;
    using ExitHandler = std::function<void(int status)>;

    // Reads fd (non-blocking) until its end, then closes it.
    void watch(int fd, DataHandler onData);
    void addChild(pid_t pid, ExitHandler onExit);
    void setTick(std::chrono::milliseconds interval, std::function<void()> onTick);

    // Returns once every child has been reaped and every watched pipe has ended.
    void run();

    static constexpr std::chrono::seconds KillGrace {3};

private:
    struct Reader
    {
        int fd;
        DataHandler onData;
    };
    struct Child
    {
        pid_t pid;
        ExitHandler onExit;
    };

    void readFrom(Reader &reader);
    void reapChildren();
    void passOnTermination(Clock::time_point now);

    std::vector<Reader> m_readers;
    std::vector<Child> m_children;
    std::chrono::milliseconds m_tickInterval {0};
    std::function<void()> m_onTick;
    Clock::time_point m_nextTick;
    bool m_terminationPassedOn = false;
    Clock::time_point m_killAt;
    bool m_killed = false;
};
