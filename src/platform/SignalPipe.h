#pragma once

#include "platform/Result.h"

#include <initializer_list>

// The process's one self-pipe for signals: the handlers only note the signal and wake a WakePipe, so
// that a poll loop sees a signal as a readable descriptor. Standard C++ and POSIX only.
namespace posix {

// Installs the handlers (SA_RESTART), once per process: for each of noted, the first of them to come is
// kept (firstNotedSignal); each of wakeOnly only wakes the pipe. The handlers are installed even when
// the pipe cannot be made; they then only note.
Result<void> installSignalPipe(std::initializer_list<int> noted, std::initializer_list<int> wakeOnly = {});

// The read end to poll, readable after any of the signals; -1 before the pipe is installed.
int signalPipeDescriptor();
void drainSignalPipe();

// The first of the noted signals that came, or 0.
int firstNotedSignal();

} // namespace posix
