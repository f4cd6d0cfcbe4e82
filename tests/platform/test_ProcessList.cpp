#include "converter/FakeEncoder.h"
#include "platform/ProcessList.h"
#include "platform/ProcessSpawn.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtTest/QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using platform::imageNameEndsWith;
using platform::imageNameFrom;

namespace {

// The contents of /proc/PID/cmdline: each argument ended by a zero byte.
QByteArray cmdline(std::initializer_list<const char *> args)
{
    QByteArray text;
    for (const char *arg : args)
        text += QByteArray(arg) + '\0';
    return text;
}

struct ImageCase
{
    QByteArray cmdline;
    QByteArray comm;
    const char *expected;
};

class ImageNameTest : public ::testing::TestWithParam<ImageCase>
{
};

TEST_P(ImageNameTest, IsTheFileNameTheProcessWasStartedAs)
{
    const ImageCase &c = GetParam();
    EXPECT_EQ(imageNameFrom(c.cmdline, c.comm), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageNameTest,
    ::testing::Values(
        // A program: argv[0]'s file name, in full, although comm is cut at 15 characters.
        ImageCase {cmdline({"/opt/q/cnvrtWin32.dll", "-i", "a"}), "cnvrtWin32.dll\n", "cnvrtWin32.dll"},
        ImageCase {cmdline({"/opt/q/my-long-cnvrtWin32.dll"}), "my-long-cnvrtWi\n", "my-long-cnvrtWin32.dll"},
        ImageCase {cmdline({"relative/CNVRTWIN32.DLL"}), "CNVRTWIN32.DLL\n", "CNVRTWIN32.DLL"},
        // Started under another name (exec -a): the name it was given.
        ImageCase {cmdline({"renamed", "100"}), "sleep\n", "renamed"},
        // No argv[0] (kernel thread, zombie): comm.
        ImageCase {QByteArray(), "kworker/0:1\n", "kworker/0:1"},
        ImageCase {cmdline({""}), "cnvrtWin32.dll\n", "cnvrtWin32.dll"},
        // A script through its #! line: interpreter in argv[0], the script in argv[1] or argv[2].
        ImageCase {cmdline({"/bin/sh", "/opt/q/cnvrtWin32.dll", "-i"}), "cnvrtWin32.dll\n", "cnvrtWin32.dll"},
        ImageCase {cmdline({"/bin/sh", "-e", "/opt/q/front-cnvrtWin32.dll"}), "front-cnvrtWin3\n",
                   "front-cnvrtWin32.dll"},
        // An interpreter started by hand with the script as argument is the interpreter.
        ImageCase {cmdline({"/bin/sh", "/opt/q/cnvrtWin32.dll"}), "sh\n", "sh"},
        // A program whose argument merely carries the name is still the program.
        ImageCase {cmdline({"/usr/bin/cat", "cnvrtWin32.dll"}), "cat\n", "cat"}));

struct EndingCase
{
    const char *image;
    const char *ending;
    bool matches;
};

class EndingTest : public ::testing::TestWithParam<EndingCase>
{
};

TEST_P(EndingTest, ComparesTheLastCharactersIgnoringCase)
{
    const EndingCase &c = GetParam();
    EXPECT_EQ(imageNameEndsWith(QString::fromUtf8(c.image), QString::fromUtf8(c.ending)), c.matches)
        << c.image << " / " << c.ending;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndingTest,
                         ::testing::Values(EndingCase {"cnvrtWin32.dll", "cnvrtWin32.dll", true},
                                           EndingCase {"CNVRTWIN32.DLL", "cnvrtWin32.dll", true},
                                           EndingCase {"old-cnvrtwin32.dll", "cnvrtWin32.dll", true},
                                           EndingCase {"cnvrtWin32.dll.bak", "cnvrtWin32.dll", false},
                                           EndingCase {"Win32.dll", "cnvrtWin32.dll", false},
                                           EndingCase {"cnvrtWin32.dl", "cnvrtWin32.dll", false},
                                           EndingCase {"", "cnvrtWin32.dll", false},
                                           EndingCase {"anything", "", false}));

class ProcessListTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    void TearDown() override { EXPECT_TRUE(fake::childProcesses().isEmpty()); }

    // The image name of pid, once the process has finished its start (right after the start returns,
    // /proc may still show the starting program).
    QString imageOnceStarted(qint64 pid, const QString &expected)
    {
        QString image;
        static_cast<void>(QTest::qWaitFor([&] { return (image = imageOf(pid)) == expected; }, 30000));
        return image;
    }

    QString imageOf(qint64 pid)
    {
        for (const platform::ProcessEntry &entry : platform::processSnapshot()) {
            if (entry.pid == pid)
                return entry.imageName;
        }
        return QString();
    }

    QTemporaryDir m_dir;
};

TEST_F(ProcessListTest, SnapshotNamesAProgramByItsFileNameAndTerminateKillsIt)
{
    const QString program = m_dir.path() + QStringLiteral("/Quendal-Test-CNVRTWIN32.DLL");
    ASSERT_TRUE(fake::installAs(program));
    fake::ScopedEnv mode("QUENDAL_FAKE_ENCODER_MODE", "hang");
    platform::PipedProcess process;
    ASSERT_TRUE(process.start({program}));
    char buffer[64];
    ASSERT_GT(process.readOutput(buffer, sizeof buffer), 0); // it runs

    EXPECT_EQ(imageOnceStarted(process.pid(), QStringLiteral("Quendal-Test-CNVRTWIN32.DLL")),
              QStringLiteral("Quendal-Test-CNVRTWIN32.DLL"));
    EXPECT_TRUE(platform::terminateProcess(process.pid()));
    const platform::ProcessExit exit = process.waitForExit();
    EXPECT_EQ(exit.kind, platform::ProcessExit::Signalled);
    EXPECT_EQ(exit.code, SIGKILL);
}

TEST_F(ProcessListTest, SnapshotNamesAScriptAfterItself)
{
    // The script waits on a fifo that nobody writes, without starting any other process.
    const QString fifo = m_dir.path() + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString script = m_dir.path() + QStringLiteral("/script-cnvrtWin32.dll");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nread line < " + QFile::encodeName(fifo) + "\n");
    file.close();
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    platform::PipedProcess process;
    ASSERT_TRUE(process.start({script}));
    EXPECT_EQ(imageOnceStarted(process.pid(), QStringLiteral("script-cnvrtWin32.dll")),
              QStringLiteral("script-cnvrtWin32.dll"));
    EXPECT_TRUE(platform::terminateProcess(process.pid()));
    EXPECT_EQ(process.waitForExit().kind, platform::ProcessExit::Signalled);
}

TEST_F(ProcessListTest, SnapshotHoldsThisProcess)
{
    EXPECT_FALSE(imageOf(::getpid()).isEmpty());
}

TEST_F(ProcessListTest, TerminateRefusesThisProcessAndInvalidIds)
{
    EXPECT_FALSE(platform::terminateProcess(::getpid()));
    EXPECT_FALSE(platform::terminateProcess(0));
    EXPECT_FALSE(platform::terminateProcess(-1));
}

} // namespace
