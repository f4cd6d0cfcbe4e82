// How the encoder shuts in what reads a download: under each confinement this machine can give, a
// shell started as ffmpeg would be may read the file it is given and write the file it may write,
// but reads no other file beside them, makes no file, and reaches no TCP port on this machine.
#include "encoder/Confinement.h"
#include "encoder/ToolPaths.h"

#include "platform/ChildWait.h"
#include "platform/Descriptor.h"
#include "platform/Pipe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A TCP port of the test's own on 127.0.0.1, listening while it lives.
class OwnTcpPort
{
public:
    // sin_port stays 0 from the value-initialisation, so bind lets the system choose a free
    // loopback port, which getsockname reads back. If any step fails, m_port stays 0, which the
    // test asserts against.
    OwnTcpPort()
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd.get() >= 0 && ::bind(m_fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_fd.get(), 4) == 0
            && ::getsockname(m_fd.get(), reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    int port() const { return m_port; }

private:
    posix::Descriptor m_fd;
    int m_port = 0;
};

struct Ran
{
    std::string output;
    int status = -1;
};

// Runs bash -c line under the confinement, with reads and writes as the only granted paths.
// Standard output is collected through a pipe. status stays -1 if prepare, the pipe, spawn or the
// wait fails.
Ran runConfined(const Confinement &confinement, const std::string &line, const std::string &reads,
                const std::string &writes)
{
    Ran ran;
    posix::Result<Confinement::Start> start = confinement.prepare({"/bin/bash", "-c", line}, reads, writes);
    EXPECT_TRUE(start) << (start ? std::string() : start.failure().text);
    posix::Result<posix::Pipe> pipe = posix::makePipe();
    if (!start || !pipe)
        return ran;
    const posix::Result<pid_t> pid = posix::spawn(start->argv, {{1, pipe->writeEnd.get()}, {2, -1}}, start->options);
    // The parent's copy of the write end is closed, so the read loop sees end of file once the
    // child exits. Without this, readSome would never return 0.
    pipe->writeEnd.reset();
    EXPECT_TRUE(pid) << (pid ? std::string() : pid.failure().text);
    if (!pid)
        return ran;
    char buffer[4096];
    for (;;) {
        const posix::Result<std::size_t> got = posix::readSome(pipe->readEnd.get(), buffer, sizeof buffer);
        if (!got || *got == 0)
            break;
        ran.output.append(buffer, *got);
    }
    const posix::Result<int> status = posix::waitForExit(*pid);
    // The raw wait status is kept, and callers decode it with WIFEXITED and WEXITSTATUS.
    ran.status = status ? *status : -1;
    return ran;
}

class EncoderConfinement : public ::testing::TestWithParam<const char *>
{
protected:
    // A kind this machine cannot give skips the test rather than failing it. The input and the
    // other file hold different texts, so the output shows which one was read.
    void SetUp() override
    {
        const posix::Result<ToolPaths> tools = locateTools();
        ASSERT_TRUE(tools);
        posix::Result<Confinement> chosen = Confinement::choose(*tools, GetParam());
        if (!chosen)
            GTEST_SKIP() << GetParam() << " is not available here: " << chosen.failure().text;
        m_confinement.emplace(std::move(*chosen));
        ASSERT_TRUE(m_dir.isValid());
        m_input = m_dir.path().toStdString() + "/Title.flv";
        m_output = m_dir.path().toStdString() + "/.Title.avi.x.part.avi";
        m_other = m_dir.path().toStdString() + "/private.flv";
        for (const std::string &file : {m_input, m_other}) {
            QFile f(QString::fromStdString(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(file == m_input ? "the download" : "the user's own");
        }
        QFile out(QString::fromStdString(m_output));
        // The output exists before the run, so writing it does not count as making a file.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }

    QTemporaryDir m_dir;
    std::optional<Confinement> m_confinement;
    std::string m_input, m_output, m_other;
};

TEST_P(EncoderConfinement, ReadsTheInputWritesTheOutputAndNothingElse)
{
    // cat prints the download without a newline and echo adds one. "wrote" appears only if the
    // write succeeded.
    const Ran ran = runConfined(*m_confinement,
                                "cat '" + m_input + "'; echo; echo converted > '" + m_output + "' && echo wrote",
                                m_input, m_output);
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << ran.output;
    EXPECT_EQ(ran.output, "the download\nwrote\n");
    QFile out(QString::fromStdString(m_output));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("converted\n"));
}

TEST_P(EncoderConfinement, NoOtherFileIsReadOrMadeAndNoTcpPortIsReached)
{
    OwnTcpPort port;
    ASSERT_GT(port.port(), 0);
    const std::string made = m_dir.path().toStdString() + "/made";
    // Each of the three attempts prints its marker only if it succeeds, and "end" always prints.
    // cat's text has no newline, so it runs into "read-other".
    const std::string line = "cat '" + m_other + "' && echo read-other; echo x > '" + made
        + "' && echo made; (exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port.port())
        + ") 2>/dev/null && echo connected; echo end";
    const Ran confined = runConfined(*m_confinement, line, m_input, m_output);
    const std::string kind = GetParam();
    if (kind == "limits") {
        // The limits alone shut nothing in: the same line reaches all three, so the line can tell.
        EXPECT_EQ(confined.output, "the user's ownread-other\nmade\nconnected\nend\n");
        return;
    }
    // Under bubblewrap and landlock, all three attempts fail and the extra file is not created.
    EXPECT_EQ(confined.output, "end\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(made)));
}

INSTANTIATE_TEST_SUITE_P(Each, EncoderConfinement, ::testing::Values("bubblewrap", "landlock", "limits"));

// An unknown name is refused. "auto" picks bubblewrap if it can be chosen, else landlock, else
// limits only.
TEST(EncoderConfinementChoice, AnUnknownAskIsRefusedAndAutoPicksTheStrongestThatWorks)
{
    const posix::Result<ToolPaths> tools = locateTools();
    ASSERT_TRUE(tools);
    EXPECT_FALSE(Confinement::choose(*tools, "sandbox"));
    const posix::Result<Confinement> automatic = Confinement::choose(*tools, "auto");
    ASSERT_TRUE(automatic);
    const bool bubblewrap = bool(Confinement::choose(*tools, "bubblewrap"));
    const bool landlock = bool(Confinement::choose(*tools, "landlock"));
    const Confinement::Kind expected = bubblewrap ? Confinement::Kind::Bubblewrap
        : landlock                               ? Confinement::Kind::Landlock
                                                 : Confinement::Kind::LimitsOnly;
    EXPECT_EQ(automatic->kind(), expected);
    // A machine without bubblewrap falls back, and the fallback is what "landlock" gives.
    ToolPaths without = *tools;
    without.bubblewrap.clear();
    // With the bubblewrap path cleared, a null ask falls back as "auto" does, and an explicit
    // "bubblewrap" is refused.
    const posix::Result<Confinement> fallback = Confinement::choose(without, nullptr);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->kind(), landlock ? Confinement::Kind::Landlock : Confinement::Kind::LimitsOnly);
    EXPECT_FALSE(Confinement::choose(without, "bubblewrap"));
}

} // namespace
