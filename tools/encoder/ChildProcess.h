#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Starting ffmpeg and ffprobe: fork and exec, never a shell. The child gets exactly the
// descriptors named here (anything else is closed on exec), standard input from /dev/null
// unless mapped, and dies with this process (it is sent SIGKILL when its parent goes).
struct FdMapping
{
    int childFd; // 0, 1, 2, 3 ...
    int sourceFd; // a descriptor of ours; -1 for /dev/null
};

// Returns the child's pid, or -1 with error filled when it could not be started (including a
// program that cannot be executed).
pid_t spawnChild(const std::vector<std::string> &argv, const std::vector<FdMapping> &fds, std::string &error);

// A pipe whose ends are closed on exec and whose read end does not block.
bool makeReadPipe(int &readEnd, int &writeEnd);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they are not), so that no pipe
// of ours ever takes their place.
void ensureStandardDescriptors();
