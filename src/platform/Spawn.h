#pragma once

#include "platform/Result.h"

#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

struct sock_fprog;

// Starting a program as a child process: fork and exec, never a shell and never a look-up on PATH, so
// no argument can become a command. Standard C++ and POSIX only.
namespace posix {

// One descriptor the child starts with: its childFd is a copy of our sourceFd (-1: /dev/null).
struct ChildDescriptor
{
    int childFd; // 0, 1, 2, 3 ...
    int sourceFd;
};

// A resource limit the child starts with (its soft and hard limit both).
struct ChildLimit
{
    int resource; // RLIMIT_AS, RLIMIT_FSIZE, RLIMIT_CPU ...
    rlim_t value;
};

struct SpawnOptions
{
    // The child is sent deathSignal when the thread that started it ends (for a program of one
    // thread: when the program ends), so that it never outlives its parent. A parent that is gone
    // already when the child would set this makes the start fail.
    bool endsWithParent = false;
    int deathSignal = SIGKILL; // a child that tidies up on its way out gets SIGTERM
    // PR_SET_NO_NEW_PRIVS: no set-user-ID program or file capability gives the child more rights.
    bool noNewPrivileges = false;
    std::vector<ChildLimit> limits = {}; // at most eight
    // A Landlock ruleset the child restricts itself to (-1: none); it needs noNewPrivileges.
    int landlockRuleset = -1;
    // A seccomp filter the child installs last (nullptr: none); it needs noNewPrivileges. The
    // program must outlive the spawn call.
    const sock_fprog *seccompFilter = nullptr;
};

// Runs argv[0] with the arguments argv. The child gets the descriptors named (at most eight), standard
// input on /dev/null unless it is named, this process's standard output and error where they are not
// named, and no other descriptor (every other one is closed at exec); every signal at its default
// handling and none blocked; then the options' limits, no_new_privs, Landlock and seccomp, in that
// order, any of which failing fails the start (no child runs with less than it was asked). The child's
// process id; or the failure of the step that
// failed, with its errno: a program that cannot be executed fails here with exec's own errno
// ("cannot run PATH: reason"), the child it was tried in already reaped. After a failure nothing is
// left open and no process runs.
Result<pid_t> spawn(const std::vector<std::string> &argv, const std::vector<ChildDescriptor> &descriptors,
                    SpawnOptions options = {});

} // namespace posix
