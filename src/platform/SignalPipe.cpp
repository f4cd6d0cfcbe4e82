#include "platform/SignalPipe.h"

#include "platform/WakePipe.h"

#include <cerrno>
#include <csignal>
#include <string>

namespace posix {

namespace {

volatile sig_atomic_t g_first = 0;
volatile sig_atomic_t g_noted[NSIG] = {};
// Made before any handler is installed and never destroyed, so no handler can find it gone.
WakePipe *g_pipe = nullptr;

void onSignal(int sig)
{
    // Our signals are blocked while this runs (sa_mask), so the first one is kept without a race.
    if (g_noted[sig] && g_first == 0)
        g_first = sig;
    if (g_pipe)
        g_pipe->wake();
}

} // namespace

Result<void> installSignalPipe(std::initializer_list<int> noted, std::initializer_list<int> wakeOnly)
{
    Result<void> outcome;
    if (!g_pipe) {
        Result<WakePipe> pipe = WakePipe::make();
        if (pipe)
            g_pipe = new WakePipe(std::move(*pipe));
        else
            outcome = pipe.failure();
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const auto &signals : {noted, wakeOnly}) {
        for (int sig : signals)
            sigaddset(&action.sa_mask, sig);
    }
    for (int sig : noted) {
        if (sig > 0 && sig < NSIG)
            g_noted[sig] = 1;
    }
    for (const auto &signals : {noted, wakeOnly}) {
        for (int sig : signals) {
            if (::sigaction(sig, &action, nullptr) != 0 && outcome)
                outcome = systemFailure(errno, "cannot handle signal " + std::to_string(sig));
        }
    }
    return outcome;
}

int signalPipeDescriptor()
{
    return g_pipe ? g_pipe->descriptor() : -1;
}

void drainSignalPipe()
{
    if (g_pipe)
        g_pipe->drain();
}

int firstNotedSignal()
{
    return g_first;
}

} // namespace posix
