/*
 * Routes termination signals and SIGCHLD into a non-blocking self-pipe that the event loop polls,
 * keeping only the first termination signal. installSignalHandlers must come first; otherwise the
 * descriptor is -1. drainSignalWake empties the pipe so poll stops reporting it.
 */
#include "Signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_termination = 0;
int g_wake[2] = {-1, -1};

void onSignal(int sig)
{
    // The handler may interrupt code that is about to read errno, so errno is restored.
    int savedErrno = errno;
    if (sig != SIGCHLD && g_termination == 0)
        g_termination = sig;
    char byte = 0;
    // A full pipe drops the byte, but it is readable already.
    ssize_t ignored = write(g_wake[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

} // namespace

void installSignalHandlers()
{
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaction(sig, &action, nullptr);
    // A reader that went away must not kill the conversion: writes then fail with EPIPE.
    signal(SIGPIPE, SIG_IGN);
}

int signalWakeFd()
{
    return g_wake[0];
}

void drainSignalWake()
{
    char buffer[64];
    while (read(g_wake[0], buffer, sizeof buffer) > 0) { }
}

int terminationSignal()
{
    return g_termination;
}
