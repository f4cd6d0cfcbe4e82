/*
 * Checks PipedProcess, which starts a program by its exact path with standard output and standard
 * error sent into one pipe that the caller reads, keeps the child's exit status, and ends the
 * child on request or when the object is destroyed. Each test runs the fake encoder installed in a
 * temporary directory and steers it through QUENDAL_FAKE_ENCODER_* variables, which ScopedEnv sets
 * for the test's duration. The fixture counts the entries of /proc/self/fd before each test and
 * again after it, and it requires that no child be left running or unreaped. A test that starts a
 * child must therefore end with the child reaped and the pipe closed, whether through waitForExit
 * and closeOutput, through killAndReap or through destruction. Failed starts are checked to leave
 * no pipe, no child and no descriptor behind.
 */
#include "converter/FakeEncoder.h"
#include "platform/ProcessSpawn.h"
#include "platform/WindowsCommandLine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using platform::PipedProcess;
using platform::ProcessExit;

namespace {

// Counts open descriptors as the entries of /proc/self/fd, leaving out . and ..; two counts taken
// the same way differ only if a descriptor was opened or closed between them.
int openDescriptorCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

// Reads the shared pipe until readOutput returns 0 or less, then expects exactly 0. A negative
// result means the read failed rather than reached the end, and without this check it would end
// the loop without notice.
QByteArray readAllOutput(PipedProcess &process)
{
    QByteArray output;
    char buffer[256];
    qint64 n;
    while ((n = process.readOutput(buffer, sizeof buffer)) > 0)
        output.append(buffer, n);
    EXPECT_EQ(n, 0) << "the end of the output reads as 0";
    return output;
}

// Installs the fake encoder as cnvrtWin32.dll in a fresh temporary directory and names a record
// file beside it, which tests hand to the encoder through QUENDAL_FAKE_ENCODER_RECORD.
class ProcessSpawnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_program = m_dir.path() + QStringLiteral("/cnvrtWin32.dll");
        ASSERT_TRUE(fake::installAs(m_program));
        m_record = m_dir.path() + QStringLiteral("/record");
        // Counted after the install, so descriptors that the install opened and closed do not
        // count; TearDown compares the count with this number.
        m_fdsBefore = openDescriptorCount();
    }
    void TearDown() override
    {
        EXPECT_TRUE(fake::childProcesses().isEmpty()) << "a child is left running or unreaped";
        EXPECT_EQ(openDescriptorCount(), m_fdsBefore) << "a descriptor was left open";
    }

    QTemporaryDir m_dir;
    QString m_program;
    QString m_record;
    int m_fdsBefore = 0;
};

TEST_F(ProcessSpawnTest, StdoutAndStderrShareThePipeAndTheExitStatusIsKept)
{
    // Status 3 must come back from waitForExit as an ordinary exit. The fake's starting line on
    // stdout and its 600-character line of e on stderr must both arrive through the single pipe.
    fake::ScopedEnv status("QUENDAL_FAKE_ENCODER_STATUS", "3");
    PipedProcess process;
    ASSERT_TRUE(process.start({m_program}));
    const QByteArray output = readAllOutput(process);
    EXPECT_TRUE(output.contains("fake encoder: starting\n")) << "stdout";
    EXPECT_TRUE(output.contains(QByteArray(600, 'e') + '\n')) << "stderr";
    const ProcessExit exit = process.waitForExit();
    EXPECT_EQ(exit.kind, ProcessExit::Exited);
    EXPECT_EQ(exit.code, 3);
    // waitForExit has reaped the child at this point. The pipe stays open until closeOutput, which
    // TearDown's descriptor count requires.
    EXPECT_FALSE(process.isUnreaped());
    process.closeOutput();
}

// Checks that the child's standard input is /dev/null rather than the parent's, and that the pipe
// appears in the child only at descriptors 1 and 2, as the fake lists them in the .fds record
// file.
TEST_F(ProcessSpawnTest, ChildGetsDevNullAsInputAndOnlyItsOwnCopiesOfThePipe)
{
    fake::ScopedEnv record("QUENDAL_FAKE_ENCODER_RECORD", QFile::encodeName(m_record));
    // Our own standard input is something else meanwhile, so an inherited one would show.
    const int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    const int otherInput = ::open(QFile::encodeName(m_program).constData(), O_RDONLY);
    ASSERT_GE(otherInput, 0);
    ::dup2(otherInput, 0);
    ::close(otherInput);
    PipedProcess process;
    const posix::Result<void> started = process.start({m_program});
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ASSERT_TRUE(started);
    readAllOutput(process);
    process.waitForExit();

    // Each record line is a descriptor number, a blank and what it refers to; section(' ', 1)
    // keeps the rest of the line, blanks included.
    QMap<QString, QString> fds;
    for (const QString &line :
         fake::readText(m_record + QStringLiteral(".fds")).split('\n', Qt::SkipEmptyParts))
        fds.insert(line.section(' ', 0, 0), line.section(' ', 1));
    EXPECT_EQ(fds.value("0"), QStringLiteral("/dev/null"));
    const QString pipe = fds.value("1");
    EXPECT_TRUE(pipe.startsWith(QStringLiteral("pipe:"))) << qPrintable(pipe);
    EXPECT_EQ(fds.value("2"), pipe) << "stdout and stderr are the same pipe";
    for (auto it = fds.cbegin(); it != fds.cend(); ++it) {
        if (it.key() != "1" && it.key() != "2") {
            EXPECT_NE(it.value(), pipe) << "descriptor " << qPrintable(it.key()) << " also holds the pipe";
        }
    }
    process.closeOutput();
}

TEST_F(ProcessSpawnTest, ArgumentsArriveAsGivenWithoutAShell)
{
    // Each argument holds shell syntax that would create the marker file if a shell read it. The
    // recorded argv must equal the given list exactly, and the marker must not exist.
    const QString marker = m_dir.path() + QStringLiteral("/injected");
    fake::ScopedEnv record("QUENDAL_FAKE_ENCODER_RECORD", QFile::encodeName(m_record));
    const QStringList argv {m_program,
                            QStringLiteral("; touch ") + marker,
                            QStringLiteral("$(touch ") + marker + QLatin1Char(')'),
                            QStringLiteral("`touch ") + marker + QLatin1Char('`'),
                            QStringLiteral("a b\tc"),
                            QStringLiteral("é \"quoted\" \\")};
    PipedProcess process;
    ASSERT_TRUE(process.start(argv));
    readAllOutput(process);
    process.waitForExit();
    process.closeOutput();
    EXPECT_EQ(fake::recordedArguments(m_record), argv);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(ProcessSpawnTest, CommandLinesOfRandomPathsReachTheProgramUnchanged)
{
    // A fixed seed makes the standard library draw the same 20 command lines on each run.
    std::mt19937 random(4242);
    // The alphabet holds a, b, a blank, a tab, backslash and double quote twice each, a single
    // quote, $, ;, &, | and é. Backslashes and quotes are therefore drawn more often than the
    // rest.
    const QString alphabet = QStringLiteral("ab \t\\\"\\\"'$;&|é");
    std::uniform_int_distribution<qsizetype> pick(0, alphabet.size() - 1);
    fake::ScopedEnv record("QUENDAL_FAKE_ENCODER_RECORD", QFile::encodeName(m_record));
    for (int round = 0; round < 20; ++round) {
        QStringList args;
        for (int n = 0; n < 3; ++n) {
            QString arg;
            // Each argument has round % 9 + 1 characters: round 0 gives 1, round 8 gives 9, and
            // round 9 goes back to 1.
            for (int k = round % 9; k >= 0; --k)
                arg.append(alphabet.at(pick(random)));
            args.append(arg);
        }
        // The program path is put in unquoted, and each argument is quoted. Splitting the joined
        // line must give back the program followed by the original arguments.
        QString line = m_program;
        for (const QString &arg : args)
            line += QLatin1Char(' ') + platform::quoteArgument(arg);
        // Removing the record first keeps a start that never reaches the encoder from being judged
        // by the previous round's record.
        QFile::remove(m_record);
        PipedProcess process;
        ASSERT_TRUE(process.start(platform::splitCommandLine(line)));
        readAllOutput(process);
        process.waitForExit();
        process.closeOutput();
        ASSERT_EQ(fake::recordedArguments(m_record), QStringList {m_program} + args) << qPrintable(line);
    }
}

// Each start must fail with the errno that exec gives. A missing file gives ENOENT, a file without
// execute permission gives EACCES, and an executable that is neither a binary nor a script gives
// ENOEXEC. A bare name gives ENOENT because PATH is not searched, and so does an empty program
// name or an empty argv.
TEST_F(ProcessSpawnTest, FailedStartsLeaveNothingOpen)
{
    const QString plain = m_dir.path() + QStringLiteral("/plain");
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a program\n");
    file.close();
    ASSERT_TRUE(QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner));
    const QString garbage = m_dir.path() + QStringLiteral("/garbage");
    // garbage is a copy of plain that is then made executable, so the two differ only by the
    // execute bit.
    ASSERT_TRUE(QFile::copy(plain, garbage));
    ASSERT_TRUE(QFile::setPermissions(garbage, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const struct
    {
        QStringList argv;
        int error;
    } cases[] = {
        {{m_dir.path() + QStringLiteral("/missing")}, ENOENT},
        {{plain}, EACCES},
        {{garbage}, ENOEXEC},
        {{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("true")},
         ENOENT}, // never looked up on PATH
        {{QString()}, ENOENT},
        {{}, ENOENT},
    };
    for (const auto &c : cases) {
        PipedProcess process;
        const posix::Result<void> started = process.start(c.argv);
        ASSERT_FALSE(started) << qPrintable(c.argv.join(' '));
        EXPECT_EQ(started.failure().code, c.error) << qPrintable(c.argv.join(' '));
        EXPECT_FALSE(process.hasOutput());
        EXPECT_FALSE(process.isUnreaped());
        // Checked after each case, so a leak is tied to the argv that caused it.
        EXPECT_EQ(openDescriptorCount(), m_fdsBefore);
    }
}

TEST_F(ProcessSpawnTest, KillAndReapEndsARunningProcess)
{
    // In hang mode the fake keeps running. Reading at least one byte shows it has started before
    // it is killed.
    fake::ScopedEnv mode("QUENDAL_FAKE_ENCODER_MODE", "hang");
    PipedProcess process;
    ASSERT_TRUE(process.start({m_program}));
    char buffer[256];
    EXPECT_GT(process.readOutput(buffer, sizeof buffer), 0);
    // The pid is kept before killAndReap so that its absence can be checked afterwards.
    const pid_t pid = process.pid();
    process.killAndReap();
    EXPECT_FALSE(process.hasOutput());
    EXPECT_EQ(process.exit().kind, ProcessExit::Signalled);
    EXPECT_EQ(process.exit().code, SIGKILL);
    EXPECT_FALSE(fake::processExists(pid));
}

// Leaving the inner scope destroys the PipedProcess while the child still hangs. The destructor
// must end and reap it, and both processExists and TearDown's check of children see the result.
TEST_F(ProcessSpawnTest, DestructionEndsAndReapsARunningProcess)
{
    fake::ScopedEnv mode("QUENDAL_FAKE_ENCODER_MODE", "hang");
    pid_t pid = -1;
    {
        PipedProcess process;
        ASSERT_TRUE(process.start({m_program}));
        pid = process.pid();
    }
    EXPECT_FALSE(fake::processExists(pid));
}

TEST_F(ProcessSpawnTest, TheEndOfOutputIsSeenOnlyOnceEveryWriterHasGone)
{
    // The silent fake writes nothing and exits after the given second. The first read blocks until
    // then, because a pipe read returns 0 only once every write end is closed, the child's own
    // copies included.
    fake::ScopedEnv mode("QUENDAL_FAKE_ENCODER_MODE", "silent");
    fake::ScopedEnv seconds("QUENDAL_FAKE_ENCODER_SECONDS", "1");
    PipedProcess process;
    ASSERT_TRUE(process.start({m_program}));
    char buffer[256];
    EXPECT_EQ(process.readOutput(buffer, sizeof buffer), 0); // waits until the silent child has exited
    EXPECT_EQ(process.waitForExit().kind, ProcessExit::Exited);
    process.closeOutput();
}

} // namespace
