#include "SignalWatcher.h"

#include <cstdio>
#include <pthread.h>

namespace videoservice {

namespace {

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    return signals;
}

} // namespace

void SignalWatcher::blockStopSignals()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

SignalWatcher::SignalWatcher(VideoServer &server, StopSignal &stop)
    : m_server(server)
    , m_stop(stop)
    , m_thread([this] { run(); })
{ }

SignalWatcher::~SignalWatcher()
{
    if (!m_finished)
        finish();
}

int SignalWatcher::finish()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_listenEnded = true;
    }
    m_ended.notify_all();
    if (!m_stop.raised())
        pthread_kill(m_thread.native_handle(), SIGUSR1);
    m_thread.join();
    m_finished = true;
    return m_signal;
}

void SignalWatcher::run()
{
    const sigset_t signals = stopSignals();
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal == SIGUSR1)
        return;
    m_signal = signal;
    std::fprintf(stderr, "quendal-videoservice: stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    m_stop.raise();
    // A signal that comes while the listen loop is still starting finds nothing to stop yet, so stopping
    // is repeated until the loop has ended.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_listenEnded) {
        m_server.stop();
        m_ended.wait_for(lock, std::chrono::milliseconds(50));
    }
}

} // namespace videoservice
