#pragma once

// Interrupts the calls of the thread that made it, over and over, with a signal whose handler does
// nothing and is installed without SA_RESTART: a blocking call then fails with EINTR unless it is
// repeated. Everything is put back when the object goes.

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

class Interrupter
{
public:
    static constexpr int Signal = SIGURG;

    Interrupter()
        : m_target(::pthread_self())
    {
        struct sigaction action = {};
        action.sa_handler = [](int) { ++s_delivered; };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART
        ::sigaction(Signal, &action, &m_previous);
        m_thread = std::thread([this] {
            while (!m_stop) {
                ::pthread_kill(m_target, Signal);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~Interrupter()
    {
        m_stop = true;
        m_thread.join();
        ::sigaction(Signal, &m_previous, nullptr);
    }
    Interrupter(const Interrupter &) = delete;
    Interrupter &operator=(const Interrupter &) = delete;

    // How many interruptions have reached the thread so far.
    static int delivered() { return s_delivered; }

private:
    inline static std::atomic<int> s_delivered {0};
    pthread_t m_target;
    struct sigaction m_previous = {};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
