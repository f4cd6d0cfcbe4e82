#pragma once

#include "platform/Result.h"

#include <string>
#include <vector>

#include <sys/types.h>

// Starting a program as a child process: fork and exec, never a shell and never a look-up on PATH, so
// no argument can become a command. Standard C++ and POSIX only.
namespace posix {

// One descriptor the child starts with: its childFd is a copy of our sourceFd (-1: /dev/null).
struct ChildDescriptor
{
    int childFd; // 0, 1, 2, 3 ...
    int sourceFd;
};

struct SpawnOptions
{
    // The child is sent SIGKILL when the thread that started it ends (for a program of one thread:
    // when the program ends), so that it never outlives its parent.
    bool endsWithParent = false;
};

// Runs argv[0] with the arguments argv. The child gets the descriptors named (at most eight), standard
// input on /dev/null unless it is named, this process's standard output and error where they are not
// named, and no other descriptor (every other one is closed at exec); every signal at its default
// handling and none blocked. The child's process id; or the failure of the step that
// failed, with its errno: a program that cannot be executed fails here with exec's own errno
// ("cannot run PATH: reason"), the child it was tried in already reaped. After a failure nothing is
// left open and no process runs.
Result<pid_t> spawn(const std::vector<std::string> &argv, const std::vector<ChildDescriptor> &descriptors,
                    SpawnOptions options = {});

} // namespace posix
