// The POSIX layer's descriptors, reads and writes, pipes, waits and signal pipe.
#include "platform/Interrupter.h"

#include "platform/Descriptor.h"
#include "platform/Pipe.h"
#include "platform/Poll.h"
#include "platform/Result.h"
#include "platform/SignalPipe.h"
#include "platform/StandardDescriptors.h"
#include "platform/WakePipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// F_GETFD fails with EBADF on a number that is not open, so any non-negative result means the
// descriptor is open.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) >= 0;
}

bool closesOnExec(int fd)
{
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// True when O_NONBLOCK is clear among the file status flags, that is, when the descriptor blocks.
bool blocks(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT needs a void function; on failure it
// returns a default-constructed Pipe so that the test can go on.
posix::Pipe pipeOrFail()
{
    posix::Result<posix::Pipe> pipe = posix::makePipe();
    EXPECT_TRUE(pipe) << (pipe ? std::string() : pipe.failure().text);
    return pipe ? std::move(*pipe) : posix::Pipe();
}

TEST(PosixResult, HoldsAValueOrAFailureThatSaysWhy)
{
    const posix::Result<int> value = 7;
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);

    // A failure built from an errno keeps the code and puts strerror's text after the given
    // context and a colon; with no context, the text is strerror's alone.
    const posix::Result<int> failed = posix::systemFailure(ENOENT, "cannot open x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.failure().code, ENOENT);
    EXPECT_EQ(failed.failure().text, std::string("cannot open x: ") + std::strerror(ENOENT));
    EXPECT_EQ(posix::systemFailure(EACCES).text, std::strerror(EACCES));

    EXPECT_TRUE(posix::Result<void>());
    // A Failure made without a system code carries code 0, the same code readExactly gives below
    // for an early end of file.
    const posix::Result<void> none = posix::Failure {"no reason from the system"};
    ASSERT_FALSE(none);
    EXPECT_EQ(none.failure().code, 0);
    EXPECT_EQ(none.failure().text, "no reason from the system");
}

TEST(PosixDescriptor, IsClosedOnceByItsLastOwner)
{
    posix::Pipe pipe = pipeOrFail();
    const int fd = pipe.readEnd.get();
    // Moving hands over ownership: the source then tests false, and the number itself is
    // unchanged.
    posix::Descriptor moved = std::move(pipe.readEnd);
    EXPECT_FALSE(pipe.readEnd);
    EXPECT_EQ(moved.get(), fd);
    {
        posix::Descriptor last = std::move(moved);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd));

    // dup gives a second number for the write end, so that release can be tested without touching
    // the pipe's own end.
    posix::Descriptor released(::dup(pipe.writeEnd.get()));
    const int kept = released.release();
    // After release, reset has nothing to close, so the number stays open until it is closed by
    // hand.
    released.reset();
    EXPECT_TRUE(isOpen(kept)) << "a released descriptor is the caller's";
    ::close(kept);
}

TEST(PosixPipe, EndsCloseOnExecAndBlockAsAsked)
{
    const struct
    {
        posix::PipeOptions options;
        bool readBlocks;
        bool writeBlocks;
    } cases[] = {
        {{}, true, true},
        {{.nonBlockingRead = true}, false, true},
        {{.nonBlockingRead = true, .nonBlockingWrite = true}, false, false},
    };
    for (const auto &c : cases) {
        posix::Result<posix::Pipe> pipe = posix::makePipe(c.options);
        ASSERT_TRUE(pipe);
        EXPECT_TRUE(closesOnExec(pipe->readEnd.get()));
        EXPECT_TRUE(closesOnExec(pipe->writeEnd.get()));
        EXPECT_EQ(blocks(pipe->readEnd.get()), c.readBlocks);
        EXPECT_EQ(blocks(pipe->writeEnd.get()), c.writeBlocks);
    }
}

TEST(PosixPipe, NeverTakesAStandardDescriptor)
{
    // With standard input and output closed, the system would hand out 0 and 1 first.
    const int savedInput = ::dup(0);
    const int savedOutput = ::dup(1);
    ASSERT_GE(savedInput, 0);
    ASSERT_GE(savedOutput, 0);
    ::close(0);
    ::close(1);
    // With 0 and 1 free, the system would give them to the new pipe, so makePipe has to move its
    // ends above 2.
    posix::Result<posix::Pipe> pipe = posix::makePipe();
    // Checked before the dup2 calls below reopen 0 and 1, so that no copy of a pipe end was left
    // on them.
    const bool closedMeanwhile = !isOpen(0) && !isOpen(1);
    ::dup2(savedInput, 0);
    ::dup2(savedOutput, 1);
    ::close(savedInput);
    ::close(savedOutput);
    ASSERT_TRUE(pipe);
    EXPECT_TRUE(closedMeanwhile) << "the moved ends leave no copy on 0 or 1";
    EXPECT_GT(pipe->readEnd.get(), 2);
    EXPECT_GT(pipe->writeEnd.get(), 2);
    EXPECT_TRUE(closesOnExec(pipe->readEnd.get()));
    EXPECT_TRUE(closesOnExec(pipe->writeEnd.get()));
}

TEST(PosixStandardDescriptors, ClosedOnesAreOpenedOnDevNull)
{
    // In a child of its own, so that this process keeps its standard descriptors.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit status, because gtest expectations made in a forked child
    // never reach the parent.
    if (pid == 0) {
        ::close(0);
        ::close(2);
        posix::ensureStandardDescriptors();
        // readlink writes no terminating NUL, so the buffer starts zeroed and one byte is kept
        // free for it.
        char target[64] = {};
        const bool onNull = ::readlink("/proc/self/fd/2", target, sizeof target - 1) > 0
            && std::strcmp(target, "/dev/null") == 0;
        const int opened = ::open("/proc/self/status", O_RDONLY);
        ::_exit(isOpen(0) && onNull && opened > 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PosixReads, ReadSomeWaitsThroughInterruptions)
{
    posix::Pipe pipe = pipeOrFail();
    std::thread writer([&] {
        // The data comes 200 ms late, so the read blocks while the Interrupter sends a signal
        // about every 5 ms.
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(posix::writeAll(pipe.writeEnd.get(), "late", 4));
    });
    const int before = Interrupter::delivered();
    posix::Result<std::size_t> got = std::size_t(0);
    char buffer[16];
    {
        Interrupter interrupter;
        got = posix::readSome(pipe.readEnd.get(), buffer, sizeof buffer);
    }
    writer.join();
    // Without at least one delivered signal, the test would show nothing about retrying after
    // EINTR.
    EXPECT_GT(Interrupter::delivered(), before) << "the read was interrupted";
    ASSERT_TRUE(got) << got.failure().text;
    EXPECT_EQ(std::string(buffer, *got), "late");
}

TEST(PosixReads, ReadExactlyTellsAShortFileFromAFailure)
{
    posix::Pipe pipe = pipeOrFail();
    ASSERT_TRUE(posix::writeAll(pipe.writeEnd.get(), "abc", 3));
    pipe.writeEnd.reset();
    char buffer[8];
    // Three bytes are written and the write end is closed, so asking for five fails with code 0. A
    // bad descriptor gives EBADF instead, which is how the two cases are told apart.
    const posix::Result<void> shortRead = posix::readExactly(pipe.readEnd.get(), buffer, 5);
    ASSERT_FALSE(shortRead);
    EXPECT_EQ(shortRead.failure().code, 0) << "the file ended first";

    const posix::Result<void> bad = posix::readExactly(-1, buffer, 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.failure().code, EBADF);
}

TEST(PosixReads, ReadAtLeavesThePositionAlone)
{
    char name[] = "/tmp/quendal-posix-XXXXXX";
    // The name is unlinked at once; the open descriptor keeps the file alive until it is closed.
    const posix::Descriptor file(::mkstemp(name));
    ASSERT_TRUE(file);
    ::unlink(name);
    ASSERT_TRUE(posix::writeAll(file.get(), "0123456789", 10));
    ASSERT_EQ(::lseek(file.get(), 2, SEEK_SET), 2);
    char buffer[4];
    // Asking for 4 bytes at offset 6 of 10 gives "6789". At offset 10 the result is 0 bytes, which
    // counts as a success, not a failure.
    const posix::Result<std::size_t> got = posix::readAt(file.get(), buffer, 4, 6);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, *got), "6789");
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 2);
    const posix::Result<std::size_t> atEnd = posix::readAt(file.get(), buffer, 4, 10);
    ASSERT_TRUE(atEnd);
    EXPECT_EQ(*atEnd, 0u);
}

TEST(PosixWrites, WriteAllPutsEverythingThroughAFullPipeWhileInterrupted)
{
    posix::Pipe pipe = pipeOrFail();
    // 1 MiB is far more than a pipe holds, so writeAll meets partial writes and blocking while it
    // is being interrupted.
    const std::string data(1 << 20, 'q');
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            std::this_thread::sleep_for(1ms); // slower than the writer: the pipe fills up
            const posix::Result<std::size_t> got = posix::readSome(pipe.readEnd.get(), buffer, sizeof buffer);
            // Zero bytes means the write end was closed, which happens only after writeAll is
            // done.
            if (!got || *got == 0)
                return;
            received.append(buffer, *got);
        }
    });
    posix::Result<void> written;
    {
        Interrupter interrupter;
        written = posix::writeAll(pipe.writeEnd.get(), data.data(), data.size());
    }
    // Closing the write end lets the reader's last read return 0, so the join can end.
    pipe.writeEnd.reset();
    reader.join();
    ASSERT_TRUE(written) << written.failure().text;
    EXPECT_EQ(received.size(), data.size());
    EXPECT_EQ(received, data);
}

TEST(PosixWrites, AFailedWriteSaysWhy)
{
    // Every write to /dev/full on Linux fails with ENOSPC.
    const posix::Descriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    const posix::Result<void> written = posix::writeAll(full.get(), "x", 1);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.failure().code, ENOSPC);
    EXPECT_EQ(written.failure().text, std::strerror(ENOSPC));
}

TEST(PosixPoll, AnInterruptedWaitLastsItsWholeTime)
{
    posix::Pipe pipe = pipeOrFail();
    const int before = Interrupter::delivered();
    const auto start = std::chrono::steady_clock::now();
    posix::Result<short> ready = short(-1);
    {
        Interrupter interrupter;
        // A signal every 5 ms would cut a plain poll short; pollOne has to keep waiting out the
        // rest of the 300 ms and then report no events.
        ready = posix::pollOne(pipe.readEnd.get(), POLLIN, 300ms);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GT(Interrupter::delivered(), before);
    ASSERT_TRUE(ready) << ready.failure().text;
    EXPECT_EQ(*ready, 0) << "the time ran out, nothing became ready";
    EXPECT_GE(waited, 300ms) << "an interruption never ends the wait early";
}

TEST(PosixPoll, ReportsWhatBecameReady)
{
    posix::Pipe pipe = pipeOrFail();
    ASSERT_TRUE(posix::writeAll(pipe.writeEnd.get(), "x", 1));
    // A negative timeout waits without limit, but the byte already in the pipe makes it return at
    // once.
    const posix::Result<short> readable = posix::pollOne(pipe.readEnd.get(), POLLIN, -1ms);
    ASSERT_TRUE(readable);
    EXPECT_TRUE(*readable & POLLIN);
    pipe.readEnd.reset();
    // With the read end closed, the write end reports POLLERR, and 0 ms means pollOne does not
    // wait.
    const posix::Result<short> broken = posix::pollOne(pipe.writeEnd.get(), POLLOUT, 0ms);
    ASSERT_TRUE(broken);
    EXPECT_TRUE(*broken & POLLERR) << "the reader is gone";
}

TEST(PosixWakePipe, WakesUntilDrainedAndNeverBlocksWhenFull)
{
    posix::Result<posix::WakePipe> wake = posix::WakePipe::make();
    ASSERT_TRUE(wake);
    // The descriptor is not readable until woken, and drain makes it unreadable again.
    EXPECT_EQ(*posix::pollOne(wake->descriptor(), POLLIN, 0ms), 0);
    wake->wake();
    EXPECT_TRUE(*posix::pollOne(wake->descriptor(), POLLIN, 0ms) & POLLIN);
    wake->drain();
    EXPECT_EQ(*posix::pollOne(wake->descriptor(), POLLIN, 0ms), 0);

    // A pipe holds 64 KiB by default; the wakes beyond that must neither block nor touch errno.
    for (int i = 0; i < (1 << 17); ++i)
        wake->wake();
    // errno is set to a value unrelated to pipes, so the check below shows that a wake on a full
    // pipe leaves errno untouched.
    errno = EDOM;
    wake->wake();
    EXPECT_EQ(errno, EDOM);
    wake->drain();
    // A single drain empties the pipe even after more wakes than it can hold.
    EXPECT_EQ(*posix::pollOne(wake->descriptor(), POLLIN, 0ms), 0);
}

TEST(PosixSignalPipe, NotesTheFirstSignalAndWakesOnEvery)
{
    // The signal pipe belongs to the whole process, so this holds only if no earlier test in the
    // process installed it.
    ASSERT_EQ(posix::signalPipeDescriptor(), -1) << "nothing before it is installed";
    // Signals in the first list are noted and wake the pipe; those in the second list only wake
    // it.
    ASSERT_TRUE(posix::installSignalPipe({SIGUSR1, SIGUSR2}, {SIGWINCH}));
    const int fd = posix::signalPipeDescriptor();
    ASSERT_GT(fd, 2);
    EXPECT_TRUE(closesOnExec(fd));
    EXPECT_EQ(*posix::pollOne(fd, POLLIN, 0ms), 0);

    ::raise(SIGWINCH);
    EXPECT_TRUE(*posix::pollOne(fd, POLLIN, 0ms) & POLLIN);
    EXPECT_EQ(posix::firstNotedSignal(), 0) << "a wake-only signal is not noted";
    posix::drainSignalPipe();
    EXPECT_EQ(*posix::pollOne(fd, POLLIN, 0ms), 0);

    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    // raise delivers the signal before it returns, so SIGUSR2 comes first and stays the noted one
    // after SIGUSR1.
    EXPECT_EQ(posix::firstNotedSignal(), SIGUSR2);
    EXPECT_TRUE(*posix::pollOne(fd, POLLIN, 0ms) & POLLIN);
    posix::drainSignalPipe();

    struct sigaction action = {};
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &action), 0);
    // Unlike the Interrupter's handler, the handler installed here keeps SA_RESTART, so system
    // calls interrupted by it are restarted.
    EXPECT_TRUE(action.sa_flags & SA_RESTART) << "the program's own calls are not interrupted";
}

} // namespace
