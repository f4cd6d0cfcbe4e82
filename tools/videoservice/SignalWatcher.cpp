#include "SignalWatcher.h"

#include "platform/Poll.h"
#include "platform/SignalPipe.h"

#include <cstdio>
#include <pthread.h>
#include <utility>

namespace videoservice {

namespace {

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

void SignalWatcher::blockStopSignals()
{
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

posix::Result<void> SignalWatcher::installSignals()
{
    return posix::installSignalPipe({SIGINT, SIGTERM});
}

SignalWatcher::SignalWatcher(VideoServer &server, StopSignal &stop, posix::WakePipe finished)
    : m_server(server)
    , m_stop(stop)
    , m_finished(std::move(finished))
    , m_thread([this] { run(); })
{ }

SignalWatcher::~SignalWatcher()
{
    if (!m_joined)
        finish();
}

int SignalWatcher::finish()
{
    m_finished.raise();
    m_thread.join();
    m_joined = true;
    return m_signal;
}

void SignalWatcher::run()
{
    // Only this thread takes the stop signals; one that came before it started is taken now.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    pollfd waits[] = {{posix::signalPipeDescriptor(), POLLIN, 0}, {m_finished.descriptor(), POLLIN, 0}};
    while (posix::firstNotedSignal() == 0 && !m_finished.raised()) {
        if (!posix::pollFor(waits, 2, std::chrono::milliseconds(-1)))
            break;
        posix::drainSignalPipe();
    }
    const int signal = posix::firstNotedSignal();
    if (signal == 0)
        return;
    m_signal = signal;
    std::fprintf(stderr, "quendal-videoservice: stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    m_stop.raise();
    // A signal that comes while the listen loop is still starting finds nothing to stop yet, so stopping
    // is repeated until the loop has ended.
    while (!m_finished.raised()) {
        m_server.stop();
        m_finished.sleepFor(std::chrono::milliseconds(50));
    }
}

} // namespace videoservice
