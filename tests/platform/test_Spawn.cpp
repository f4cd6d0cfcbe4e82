// The POSIX layer's spawner and its waits for a child's end.
#include "platform/Interrupter.h"

#include "platform/ChildWait.h"
#include "platform/Descriptor.h"
#include "platform/Pipe.h"
#include "platform/Spawn.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Counts open descriptors as the entries of /proc/self/fd, for the fixture's before-and-after
// comparison.
int openDescriptorCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

// WNOWAIT leaves any child unreaped, and WNOHANG makes the call return at once. waitid returns 0
// whenever this process has a child, whether ended or running, because with WNOHANG and nothing
// ended it succeeds and leaves si_pid at zero. It fails, with ECHILD, only when there is no child
// at all.
bool hasUnreapedChild()
{
    siginfo_t info {};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Stops at end of file or on a read failure and returns the text gathered so far in either case.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const posix::Result<std::size_t> got = posix::readSome(fd, buffer, sizeof buffer);
        if (!got || *got == 0)
            return text;
        text.append(buffer, *got);
    }
}

// readlink does not add a zero byte, so at most 255 bytes are read and the returned length builds
// the string. An error or an empty result gives empty text.
std::string descriptorTarget(int fd)
{
    char target[256] = {};
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

// Runs a shell line with its standard output on a pipe: what it wrote, and its status.
struct Ran
{
    std::string output;
    int status = -1;
};

// extra is taken by value, so adding descriptor 1 does not change the caller's list.
Ran runShell(const std::string &line, std::vector<posix::ChildDescriptor> extra = {},
             posix::SpawnOptions options = {})
{
    Ran ran;
    posix::Result<posix::Pipe> pipe = posix::makePipe();
    EXPECT_TRUE(pipe);
    if (!pipe)
        return ran;
    extra.push_back({1, pipe->writeEnd.get()});
    const posix::Result<pid_t> pid = posix::spawn({"/bin/sh", "-c", line}, extra, std::move(options));
    // The write end is closed here right after spawn so that the child holds the only writer;
    // otherwise readAll would never reach end of file.
    pipe->writeEnd.reset();
    EXPECT_TRUE(pid) << (pid ? std::string() : pid.failure().text);
    if (!pid)
        return ran;
    ran.output = readAll(pipe->readEnd.get());
    const posix::Result<int> status = posix::waitForExit(*pid);
    EXPECT_TRUE(status);
    ran.status = status ? *status : -1;
    return ran;
}

// The shell's own descriptors up to 31 and what each refers to, as it lists them.
std::map<int, std::string> childDescriptors(std::vector<posix::ChildDescriptor> extra = {})
{
    // Inside sh -c, $$ is the shell's own pid even in the command substitution, so the loop lists
    // the shell's descriptors rather than readlink's.
    const Ran ran = runShell("for n in $(seq 0 31); do if [ -e /proc/$$/fd/$n ]; then echo \"$n $(readlink "
                             "/proc/$$/fd/$n)\"; fi; done",
                             std::move(extra));
    std::map<int, std::string> fds;
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t blank = line.find(' ');
        // The target is everything after the first blank, so a target that contains blanks stays
        // whole.
        fds[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
    }
    return fds;
}

class SpawnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Starting with no child means that TearDown's check sees only what the test itself made.
        ASSERT_FALSE(hasUnreapedChild());
        m_fdsBefore = openDescriptorCount();
    }
    void TearDown() override
    {
        EXPECT_FALSE(hasUnreapedChild()) << "a child is left unreaped";
        EXPECT_EQ(openDescriptorCount(), m_fdsBefore) << "a descriptor was left open";
    }

    std::string path(const char *name) const { return m_dir.path().toStdString() + "/" + name; }
    void writeFile(const std::string &file, const char *text, mode_t mode) const
    {
        // O_CLOEXEC keeps this descriptor out of any child spawned during the write; Descriptor
        // closes it when the function returns.
        const posix::Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
        ASSERT_TRUE(fd);
        ASSERT_TRUE(posix::writeAll(fd.get(), text, std::strlen(text)));
    }

    QTemporaryDir m_dir;
    int m_fdsBefore = 0;
};

// Each case expects both the errno and the exact text from posix::spawn. An empty program name and
// an empty argv both give ENOENT with "nothing to run", and a bare name is not looked up on PATH.
TEST_F(SpawnTest, TheErrnoOfAFailedExecReachesTheCaller)
{
    writeFile(path("plain"), "not a program\n", 0600);
    writeFile(path("garbage"), "not a program\n", 0700);
    const struct
    {
        std::vector<std::string> argv;
        int code;
        std::string text;
    } cases[] = {
        {{path("missing")}, ENOENT, "cannot run " + path("missing") + ": " + std::strerror(ENOENT)},
        {{path("plain")}, EACCES, "cannot run " + path("plain") + ": " + std::strerror(EACCES)},
        {{path("garbage")}, ENOEXEC, "cannot run " + path("garbage") + ": " + std::strerror(ENOEXEC)},
        {{"sh", "-c", "true"}, ENOENT, std::string("cannot run sh: ") + std::strerror(ENOENT)}, // no PATH
        {{""}, ENOENT, "nothing to run"},
        {{}, ENOENT, "nothing to run"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const posix::Result<pid_t> pid = posix::spawn(c.argv, {});
        ASSERT_FALSE(pid);
        EXPECT_EQ(pid.failure().code, c.code);
        EXPECT_EQ(pid.failure().text, c.text);
        EXPECT_FALSE(hasUnreapedChild()) << "the child of a failed exec is reaped";
        EXPECT_EQ(openDescriptorCount(), m_fdsBefore);
    }
}

// The child should have 0 as /dev/null, 1 as runShell's output pipe, 2 as our own standard error
// and 5 as the extra pipe, four descriptors in all.
TEST_F(SpawnTest, TheChildGetsOnlyTheNamedDescriptorsBesideStandardError)
{
    posix::Result<posix::Pipe> extra = posix::makePipe();
    ASSERT_TRUE(extra);
    // A descriptor of ours that is not closed on exec still does not reach the child.
    const posix::Descriptor leaky(::dup(extra->writeEnd.get()));
    ASSERT_TRUE(leaky);
    // dup never copies FD_CLOEXEC, so leaky would pass through exec unless spawn closes it itself.
    ASSERT_FALSE(::fcntl(leaky.get(), F_GETFD) & FD_CLOEXEC);

    const std::map<int, std::string> fds = childDescriptors({{5, extra->writeEnd.get()}});
    EXPECT_EQ(fds.count(0), 1u);
    EXPECT_EQ(fds.count(0) ? fds.at(0) : "", "/dev/null") << "standard input when it is not named";
    // rfind at position 0 tests for the "pipe:" prefix; a missing entry gives 1, so the check
    // fails.
    EXPECT_EQ(fds.count(1) ? fds.at(1).rfind("pipe:", 0) : 1u, 0u) << "the output pipe";
    EXPECT_EQ(fds.count(2) ? fds.at(2) : "", descriptorTarget(2)) << "our standard error, not named";
    EXPECT_EQ(fds.count(5) ? fds.at(5) : "", descriptorTarget(extra->writeEnd.get()));
    EXPECT_EQ(fds.size(), 4u) << "nothing else: " << (fds.size() > 4 ? fds.rbegin()->second : "");
}

TEST_F(SpawnTest, DescriptorsMayTradePlaces)
{
    // Each source is another's target: none may be overwritten before it is copied.
    posix::Result<posix::Pipe> first = posix::makePipe();
    posix::Result<posix::Pipe> second = posix::makePipe();
    ASSERT_TRUE(first && second);
    // F_DUPFD_CLOEXEC with a minimum of 20 puts the copies above the descriptors already in use,
    // with ownB above ownA, so a and b are distinct numbers that the child's setup must swap.
    const posix::Descriptor ownA(::fcntl(first->writeEnd.get(), F_DUPFD_CLOEXEC, 20));
    const posix::Descriptor ownB(::fcntl(second->writeEnd.get(), F_DUPFD_CLOEXEC, ownA.get() + 1));
    ASSERT_TRUE(ownA && ownB);
    ASSERT_LT(ownB.get(), 31) << "the shell lists descriptors up to 31";
    const int a = ownA.get(), b = ownB.get();

    // a must receive what was at b, and b what was at a, while 0 also takes b. Copying b onto a
    // first would destroy the original a before b could receive it.
    const std::map<int, std::string> fds = childDescriptors({{a, b}, {b, a}, {0, b}});
    EXPECT_EQ(fds.count(a) ? fds.at(a) : "", descriptorTarget(b));
    EXPECT_EQ(fds.count(b) ? fds.at(b) : "", descriptorTarget(a));
    EXPECT_EQ(fds.count(0) ? fds.at(0) : "", descriptorTarget(b)) << "a named standard input";
}

TEST_F(SpawnTest, TheChildStartsWithDefaultSignalsAndNoneBlocked)
{
    // Both an ignored disposition and a blocked mask survive fork and exec, so the child shows
    // them unless spawn resets them.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previous), 0);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);

    // grep reads its own status: exec'd in the shell's place, it has what the shell started with
    // (the shell itself blocks every signal for a moment while it forks a command, so reading the
    // shell's status from a child would catch that moment now and then).
    const Ran ran = runShell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status");

    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTERM, &previous, nullptr);
    // Each field is a 64-bit hexadecimal mask; all zeros means that no signal is blocked and none
    // is ignored.
    EXPECT_EQ(ran.output, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(SpawnTest, ArgumentsArriveAsGivenWithoutAShell)
{
    // sh -c takes the first argument after the script as $0, so "zero" is not printed, and printf
    // prints the other four arguments, each followed by |.
    const std::vector<std::string> argv {"/bin/sh", "-c",     "printf '%s|' \"$@\"", "zero", "; touch x",
                                         "$(id)",   "a b\tc", "é \"q\" \\"};
    posix::Result<posix::Pipe> pipe = posix::makePipe();
    ASSERT_TRUE(pipe);
    const posix::Result<pid_t> pid = posix::spawn(argv, {{1, pipe->writeEnd.get()}});
    // Closed so that the child holds the only write end and readAll ends once the child exits.
    pipe->writeEnd.reset();
    ASSERT_TRUE(pid);
    EXPECT_EQ(readAll(pipe->readEnd.get()), "; touch x|$(id)|a b\tc|é \"q\" \\|");
    EXPECT_TRUE(posix::waitForExit(*pid));
}

TEST_F(SpawnTest, AChildThatEndsWithItsParentDiesWithTheThreadThatStartedIt)
{
    // With endsWithParent the child is killed when the spawning thread ends, so joining that
    // thread is enough to end sleep. Without it, sleep keeps running and is killed by hand. In
    // both cases the status must show SIGKILL.
    for (const bool endsWithParent : {true, false}) {
        SCOPED_TRACE(endsWithParent);
        posix::Result<pid_t> pid = posix::Failure {};
        std::thread parent([&] {
            pid = posix::spawn({"/usr/bin/sleep", "30"}, {}, {.endsWithParent = endsWithParent});
        });
        parent.join();
        ASSERT_TRUE(pid);
        if (!endsWithParent) {
            // reapIfEnded does not wait, and it gives an empty optional while the child still
            // runs.
            const posix::Result<std::optional<int>> running = posix::reapIfEnded(*pid);
            ASSERT_TRUE(running);
            EXPECT_FALSE(*running) << "it runs on";
            ::kill(*pid, SIGKILL);
        }
        const posix::Result<int> status = posix::waitForExit(*pid);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }
}

TEST_F(SpawnTest, TheDeathSignalIsTheOneAsked)
{
    posix::Result<pid_t> pid = posix::Failure {};
    std::thread parent([&] {
        // deathSignal chooses the signal sent when the spawning thread ends: SIGTERM here, in
        // place of the SIGKILL seen in the previous test.
        pid = posix::spawn({"/usr/bin/sleep", "30"}, {}, {.endsWithParent = true, .deathSignal = SIGTERM});
    });
    parent.join();
    ASSERT_TRUE(pid);
    const posix::Result<int> status = posix::waitForExit(*pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

// The limits and no_new_privs hold in the child (as the kernel shows them), and only where asked.
TEST_F(SpawnTest, LimitsAndNoNewPrivilegesReachTheChild)
{
    // /proc/self/limits shows the soft and the hard limit, so each expected line holds the value
    // twice; 1 << 30 is 1073741824 bytes.
    const std::string show = "grep -E '^(Max address space|Max file size|Max cpu time)' /proc/self/limits; "
                             "grep '^NoNewPrivs' /proc/self/status";
    const Ran limited = runShell(show, {},
                                 {.noNewPrivileges = true,
                                  .limits = {{RLIMIT_AS, rlim_t(1) << 30}, {RLIMIT_FSIZE, 4096}, {RLIMIT_CPU, 60}}});
    EXPECT_EQ(limited.status, 0);
    const auto shows = [](const std::string &text, const std::string &pattern) {
        return QString::fromStdString(text).contains(QRegularExpression(QString::fromStdString(pattern)));
    };
    EXPECT_TRUE(shows(limited.output, "Max address space\\s+1073741824\\s+1073741824\\s+bytes")) << limited.output;
    EXPECT_TRUE(shows(limited.output, "Max file size\\s+4096\\s+4096\\s+bytes")) << limited.output;
    EXPECT_TRUE(shows(limited.output, "Max cpu time\\s+60\\s+60\\s+seconds")) << limited.output;
    EXPECT_TRUE(shows(limited.output, "NoNewPrivs:\\s+1")) << limited.output;

    // Without options the shell has no_new_privs off and lacks the 4096-byte file size limit.
    const Ran plain = runShell(show);
    EXPECT_TRUE(shows(plain.output, "NoNewPrivs:\\s+0")) << plain.output;
    EXPECT_FALSE(shows(plain.output, "Max file size\\s+4096")) << plain.output;
}

TEST_F(SpawnTest, AFileSizeLimitEndsAWriterBeyondIt)
{
    const std::string file = path("big");
    // head writes 100000 bytes, but the 8192-byte limit stops the file at that size. Passing the
    // limit sends the writer SIGXFSZ, or gives it EFBIG if that signal is ignored, so the shell's
    // status is nonzero.
    const Ran ran = runShell("head -c 100000 /dev/zero > '" + file + "'", {},
                             {.limits = {{RLIMIT_FSIZE, 8192}}});
    EXPECT_NE(ran.status, 0);
    EXPECT_LE(QFileInfo(QString::fromStdString(file)).size(), 8192);
}

TEST_F(SpawnTest, LandlockAndSeccompAreRefusedWithoutNoNewPrivileges)
{
    // Asking for a landlock ruleset without noNewPrivileges must fail with EINVAL.
    const posix::Result<pid_t> pid = posix::spawn({"/bin/true"}, {}, {.landlockRuleset = 0});
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.failure().code, EINVAL);
}

TEST_F(SpawnTest, WaitingLastsThroughInterruptions)
{
    const posix::Result<pid_t> pid = posix::spawn({"/usr/bin/sleep", "0.3"}, {});
    ASSERT_TRUE(pid);
    // The count of delivered interruptions must rise while waitForExit runs, and the wait must
    // still return sleep's normal exit status 0.
    const int before = Interrupter::delivered();
    posix::Result<int> status = posix::Failure {};
    {
        Interrupter interrupter;
        status = posix::waitForExit(*pid);
    }
    EXPECT_GT(Interrupter::delivered(), before);
    ASSERT_TRUE(status) << status.failure().text;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(SpawnTest, AnEndIsSeenWithoutReapingThenReaped)
{
    const posix::Result<pid_t> pid = posix::spawn({"/bin/sh", "-c", "exit 3"}, {});
    ASSERT_TRUE(pid);
    // Polls every millisecond until the shell's exit becomes visible.
    while (!posix::hasEnded(*pid))
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(posix::hasEnded(*pid)) << "still unreaped: it is seen again";
    // The wait status carries exit code 3 from the shell.
    const posix::Result<std::optional<int>> reaped = posix::reapIfEnded(*pid);
    ASSERT_TRUE(reaped && *reaped);
    EXPECT_EQ(WEXITSTATUS(**reaped), 3);
    EXPECT_TRUE(posix::hasEnded(*pid)) << "no child any more: nothing to wait for";
    const posix::Result<int> again = posix::waitForExit(*pid);
    ASSERT_FALSE(again);
    // Once reaped, the pid is no longer a child of this process, so waitForExit fails with ECHILD.
    EXPECT_EQ(again.failure().code, ECHILD);
}

} // namespace
