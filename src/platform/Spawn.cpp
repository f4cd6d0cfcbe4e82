#include "platform/Spawn.h"

#include "platform/ChildWait.h"
#include "platform/Descriptor.h"
#include "platform/Pipe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace posix {

namespace {

constexpr std::size_t MaxDescriptors = 8;
constexpr std::size_t MaxLimits = 8;

// What the child needs, prepared before the fork: between fork and exec nothing allocates.
struct ChildPlan
{
    std::vector<char *> argv;
    int sources[MaxDescriptors + 1]; // -1: /dev/null
    int targets[MaxDescriptors + 1];
    std::size_t count = 0;
    int liftTo = 3; // above every target, so that no source is overwritten before it is copied
    bool endsWithParent = false;
    int deathSignal = SIGKILL;
    bool noNewPrivileges = false;
    struct rlimit limits[MaxLimits];
    int limitResources[MaxLimits];
    std::size_t limitCount = 0;
    int landlockRuleset = -1;
    const sock_fprog *seccompFilter = nullptr;
    pid_t parent = 0;
};

[[noreturn]] void failInChild(int reportFd)
{
    const int code = errno;
    const ssize_t ignored = ::write(reportFd, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
}

// What the child gives up last, just before its exec: its limits, new privileges, the files
// outside its Landlock ruleset and the system calls its filter refuses.
void restrictChild(const ChildPlan &plan, int landlockRuleset, int reportFd)
{
    for (std::size_t i = 0; i < plan.limitCount; ++i) {
        if (::setrlimit(plan.limitResources[i], &plan.limits[i]) != 0)
            failInChild(reportFd);
    }
    if (plan.noNewPrivileges && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        failInChild(reportFd);
#ifdef SYS_landlock_restrict_self
    if (landlockRuleset >= 0 && ::syscall(SYS_landlock_restrict_self, landlockRuleset, 0U) != 0)
        failInChild(reportFd);
#else
    if (landlockRuleset >= 0) {
        errno = ENOSYS;
        failInChild(reportFd);
    }
#endif
    if (plan.seccompFilter && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, plan.seccompFilter, 0, 0) != 0)
        failInChild(reportFd);
}

// Runs between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeChild(const ChildPlan &plan, int reportFd)
{
    if (plan.endsWithParent && (::prctl(PR_SET_PDEATHSIG, plan.deathSignal) != 0 || ::getppid() != plan.parent))
        ::_exit(127); // the parent is already gone: nobody is left to run for

    // No handler of the parent's may run here, and nothing it ignored stays ignored after exec.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &defaults, nullptr); // SIGKILL, SIGSTOP and the library's own refuse; no matter
    sigset_t none;
    ::sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        failInChild(reportFd);
    // First every source is lifted above the targets, then each is put in place.
    int lifted[MaxDescriptors + 1];
    for (std::size_t i = 0; i < plan.count; ++i) {
        lifted[i] = ::fcntl(plan.sources[i] < 0 ? devNull : plan.sources[i], F_DUPFD_CLOEXEC, plan.liftTo);
        if (lifted[i] < 0)
            failInChild(reportFd);
    }
    // The ruleset, too, is lifted: a target may have its number.
    const int ruleset =
        plan.landlockRuleset < 0 ? -1 : ::fcntl(plan.landlockRuleset, F_DUPFD_CLOEXEC, plan.liftTo);
    if (plan.landlockRuleset >= 0 && ruleset < 0)
        failInChild(reportFd);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); // what this process was handed stays its own
    for (std::size_t i = 0; i < plan.count; ++i) {
        if (::dup2(lifted[i], plan.targets[i]) < 0)
            failInChild(reportFd);
    }
    restrictChild(plan, ruleset, reportFd);
    ::execv(plan.argv.front(), plan.argv.data());
    failInChild(reportFd);
}

Result<ChildPlan> planFor(const std::vector<std::string> &argv,
                          const std::vector<ChildDescriptor> &descriptors, SpawnOptions options)
{
    if (argv.empty() || argv.front().empty())
        return Failure {"nothing to run", ENOENT};
    if (descriptors.size() > MaxDescriptors)
        return Failure {"too many descriptors for a child", EINVAL};
    ChildPlan plan;
    for (const std::string &arg : argv)
        plan.argv.push_back(const_cast<char *>(arg.c_str()));
    plan.argv.push_back(nullptr);
    bool inputNamed = false;
    for (const ChildDescriptor &descriptor : descriptors) {
        if (descriptor.childFd < 0)
            return Failure {"a child descriptor below 0", EINVAL};
        plan.sources[plan.count] = descriptor.sourceFd;
        plan.targets[plan.count++] = descriptor.childFd;
        plan.liftTo = std::max(plan.liftTo, descriptor.childFd + 1);
        inputNamed = inputNamed || descriptor.childFd == 0;
    }
    if (!inputNamed) {
        plan.sources[plan.count] = -1;
        plan.targets[plan.count++] = 0;
    }
    if (options.limits.size() > MaxLimits)
        return Failure {"too many limits for a child", EINVAL};
    if ((options.landlockRuleset >= 0 || options.seccompFilter) && !options.noNewPrivileges)
        return Failure {"Landlock and seccomp need no_new_privs", EINVAL};
    for (const ChildLimit &limit : options.limits) {
        plan.limitResources[plan.limitCount] = limit.resource;
        plan.limits[plan.limitCount++] = {limit.value, limit.value};
    }
    plan.endsWithParent = options.endsWithParent;
    plan.deathSignal = options.deathSignal;
    plan.noNewPrivileges = options.noNewPrivileges;
    plan.landlockRuleset = options.landlockRuleset;
    plan.seccompFilter = options.seccompFilter;
    plan.parent = ::getpid();
    return plan;
}

} // namespace

Result<pid_t> spawn(const std::vector<std::string> &argv, const std::vector<ChildDescriptor> &descriptors,
                    SpawnOptions options)
{
    const Result<ChildPlan> plan = planFor(argv, descriptors, options);
    if (!plan)
        return plan.failure();
    // The child reports a failure before its exec through this pipe; the exec itself closes it.
    Result<Pipe> report = makePipe();
    if (!report)
        return report.failure();

    // Signals wait until the child has put back the default handling, so none of ours runs in it.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeChild(*plan, report->writeEnd.get());
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    report->writeEnd.reset();
    if (pid < 0)
        return systemFailure(forkError, "cannot start " + argv.front());

    int code = 0;
    if (!readExactly(report->readEnd.get(), &code, sizeof code))
        return pid; // the pipe closed at exec without a word: the program runs
    // The child failed before its exec and has exited: it is reaped, nothing is left.
    const Result<int> reaped = waitForExit(pid);
    (void)reaped;
    return systemFailure(code, "cannot run " + argv.front());
}

} // namespace posix
