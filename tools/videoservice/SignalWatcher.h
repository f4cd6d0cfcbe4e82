#pragma once

#include "StopSignal.h"
#include "VideoServer.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace videoservice {

// Stops the server when SIGINT or SIGTERM arrives. The signals must be blocked in every thread before
// any starts (blockStopSignals()); the watcher takes them with sigwait(). SIGUSR1 only wakes it when the
// server ended on its own.
class SignalWatcher
{
public:
    SignalWatcher(VideoServer &server, StopSignal &stop);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher &) = delete;
    SignalWatcher &operator=(const SignalWatcher &) = delete;

    // Called once the server's listen loop has returned; the signal that stopped it, 0 for none.
    int finish();

    static void blockStopSignals();

private:
    void run();

    VideoServer &m_server;
    StopSignal &m_stop;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_listenEnded = false;
    bool m_finished = false;
    int m_signal = 0;
    std::thread m_thread;
};

} // namespace videoservice
