#pragma once

#include "platform/Result.h"

#include <optional>

#include <sys/types.h>

// Waiting for a child process to end, the waits repeated while the system interrupts them (EINTR).
// The statuses are those of waitpid (WIFEXITED, WEXITSTATUS, WIFSIGNALED, WTERMSIG read them).
// Standard C++ and POSIX only.
namespace posix {

// Waits until the child has ended and reaps it: its status.
Result<int> waitForExit(pid_t pid);

// Reaps the child if it has ended: its status; nothing while it runs.
Result<std::optional<int>> reapIfEnded(pid_t pid);

// Whether the child has ended, without reaping it; also true when it is no child to wait for.
bool hasEnded(pid_t pid);

} // namespace posix
