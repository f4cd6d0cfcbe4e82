#pragma once

#include "StopSignal.h"
#include "VideoServer.h"

#include "platform/WakePipe.h"

#include <csignal>
#include <thread>

namespace videoservice {

// Stops the server when SIGINT or SIGTERM arrives. The signals come through the signal pipe of the
// POSIX layer, which installSignals() sets up; they must be blocked in every thread before any starts
// (blockStopSignals()), and the watcher's own thread is the one that takes them.
class SignalWatcher
{
public:
    // finished: the pipe that tells the watcher the listen loop ended on its own.
    SignalWatcher(VideoServer &server, StopSignal &stop, posix::WakePipe finished);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher &) = delete;
    SignalWatcher &operator=(const SignalWatcher &) = delete;

    // Called once the server's listen loop has returned; the signal that stopped it, 0 for none.
    int finish();

    static void blockStopSignals();
    // The handlers of the signal pipe; the reason when it cannot be made.
    static posix::Result<void> installSignals();

private:
    void run();

    VideoServer &m_server;
    StopSignal &m_stop;
    StopSignal m_finished; // raised by finish(): the listen loop ended on its own
    bool m_joined = false;
    int m_signal = 0;
    std::thread m_thread;
};

} // namespace videoservice
