#pragma once

#include "platform/Descriptor.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace platform {

// How a reaped process ended.
struct ProcessExit
{
    enum Kind { Exited, Signalled, Unknown };
    Kind kind = Unknown;
    int code = 0; // the exit status for Exited, the signal number for Signalled
};

// A child process whose standard output and standard error both go into one pipe, of which this
// object keeps the read end: a thin wrapper over the spawner of the POSIX layer. The program is argv[0]
// itself: it is started directly, never through a shell and never looked up on PATH, so no argument
// can become a command. Standard input is /dev/null, and the child has no other descriptor of ours.
// The child is sent SIGTERM when the thread that started it ends: a program killed outright (or
// crashed) leaves no process of its own behind, and the encoder, which ends its ffmpeg and removes its
// partial output on SIGTERM, tidies up. The converter starts it from the UI thread, which lasts as
// long as the program: the signal is never sent early by a thread of its own ending.
// There is no console window to hide here, so nothing stands for the hidden start of the encoder's
// home platform.
class PipedProcess
{
public:
    PipedProcess() = default;
    ~PipedProcess(); // a process still running is killed and reaped; the read end is closed
    PipedProcess(const PipedProcess &) = delete;
    PipedProcess &operator=(const PipedProcess &) = delete;

    // Creates the pipe and starts the process. A failure carries the errno value of the failing step
    // (that of the exec when the program cannot be run); after it nothing is left open and no process
    // runs.
    posix::Result<void> start(const QStringList &argv);

    bool hasOutput() const { return bool(m_readEnd); }
    bool isUnreaped() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Reads up to size bytes of the output. While the pipe is empty and some writer is left, the call
    // waits. Returns the count read, 0 once every write end is closed and the pipe is empty, -1 on
    // any other failure.
    qint64 readOutput(char *buffer, qint64 size);

    void closeOutput();

    // Waits until the process has ended and reaps it (no zombie is left); the result is kept in exit().
    ProcessExit waitForExit();
    ProcessExit exit() const { return m_exit; }

    // Ends the process at once (SIGKILL), reaps it and closes the read end.
    void killAndReap();

private:
    pid_t m_pid = -1;
    posix::Descriptor m_readEnd;
    ProcessExit m_exit;
};

} // namespace platform
