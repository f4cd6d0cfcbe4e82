// A download is whatever a server sent: the real cnvrtWin32.dll of this build and the real ffmpeg
// given files a hostile server could send as Title.flv. Playlists, scripts and session descriptions
// are refused with a reason that says what the file is, and no process of the run opens the user's
// other file (a system-call trace of the whole run shows it) or a network socket; files that claim
// hours or gigabytes end with a reason that names the limit, or with a bounded result.

#include "tools/EncoderProcess.h"
#include "tools/HostileFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A UDP port of the test's own on 127.0.0.1, held while it lives: the session description names it.
class OwnUdpPort
{
public:
    OwnUdpPort()
        : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~OwnUdpPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OwnUdpPort(const OwnUdpPort &) = delete;
    OwnUdpPort &operator=(const OwnUdpPort &) = delete;
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

// The confinements a test runs under: what this machine picks by itself, and each one it can give.
QStringList confinementsHere()
{
    QStringList kinds {QStringLiteral("auto"), QStringLiteral("limits")};
    for (const QString &kind : {QStringLiteral("bubblewrap"), QStringLiteral("landlock")}) {
        QTemporaryDir dir;
        const QString source = makeClip(dir.path(), QStringLiteral("c.flv"), QStringLiteral("1"), false);
        const EncoderRun run = runEncoder({"-i", source, "-y", "-vcodec", "mpeg4", dir.path() + "/c.avi"},
                                          {{QStringLiteral("QUENDAL_ENCODER_CONFINEMENT"), kind}});
        if (run.exitCode == 0)
            kinds << kind;
    }
    return kinds;
}

const QStringList &confinements()
{
    static const QStringList kinds = confinementsHere();
    return kinds;
}

class EncoderHostileFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid() && m_downloads.isValid());
        // The user's own video elsewhere, and one in the download folder: MP4s, which ffmpeg's own
        // checks of a playlist's segments let through.
        m_private = m_home.path() + QStringLiteral("/private-holiday.mp4");
        m_beside = m_downloads.path() + QStringLiteral("/private-beside.mp4");
        for (const QString &file : {m_private, m_beside})
            ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg4",
                                   file}));
    }

    QString download(const QByteArray &bytes, const QString &name = QStringLiteral("Title.flv"))
    {
        const QString path = m_downloads.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }

    // The encoder run under strace, which writes every open and socket call of every process.
    struct TracedRun
    {
        EncoderRun run;
        QString trace;
    };
    TracedRun tracedRun(const QString &source, const QString &dest, const QString &confinement)
    {
        const QString traceFile = m_home.path() + QStringLiteral("/trace");
        QFile::remove(traceFile);
        QProcess process;
        QProcessEnvironment environment =
            encoderEnvironment({{QStringLiteral("QUENDAL_ENCODER_CONFINEMENT"), confinement}});
        // A sanitizer build's leak check cannot run under a tracer (it stops with a fatal error of
        // its own at the end); the other checks still do.
        if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_downloads.path());
        process.start(QStringLiteral("strace"),
                      {"-f", "-qq", "-o", traceFile, "-e", "trace=open,openat,openat2,creat,socket,connect",
                       encoderPath(), "-i", source, "-y", "-vcodec", "mpeg4", dest});
        TracedRun traced;
        EXPECT_TRUE(process.waitForFinished(120000));
        traced.run.exitCode = process.exitCode();
        traced.run.out = QString::fromUtf8(process.readAllStandardOutput());
        traced.run.err = QString::fromUtf8(process.readAllStandardError());
        QFile trace(traceFile);
        EXPECT_TRUE(trace.open(QIODevice::ReadOnly));
        traced.trace = QString::fromUtf8(trace.readAll());
        return traced;
    }

    // No file but the download and ffmpeg's own was left in the download folder.
    QStringList leftInDownloads(const QString &source) const
    {
        QStringList left = QDir(m_downloads.path()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QFileInfo(source).fileName());
        left.removeAll(QFileInfo(m_beside).fileName());
        left.removeAll(QStringLiteral("Earlier.flv"));
        return left;
    }

    QTemporaryDir m_home;
    QTemporaryDir m_downloads;
    QString m_private;
    QString m_beside;
};

struct RefusedCase
{
    const char *what;
    std::function<QByteArray(const QString &privateFile, const QString &besideFile)> content;
    const char *kind; // what the closing line says the file is
};

TEST_F(EncoderHostileFiles, PlaylistsScriptsAndSessionDescriptionsAreRefusedAndOpenNothingElse)
{
    // A download made earlier, itself a script naming the user's file: a script may name it in turn.
    download(ffconcatScript(QFileInfo(m_beside).fileName()), QStringLiteral("Earlier.flv"));
    OwnUdpPort rtp;
    ASSERT_GT(rtp.port(), 0);
    const std::vector<RefusedCase> cases = {
        {"an HLS playlist of an absolute path", [](const QString &p, const QString &) { return hlsPlaylist(p); },
         "a playlist"},
        {"an HLS playlist of a file:// URL",
         [](const QString &p, const QString &) { return hlsPlaylist(QStringLiteral("file://") + p); }, "a playlist"},
        {"an HLS playlist of a relative path",
         [](const QString &, const QString &b) { return hlsPlaylist(QFileInfo(b).fileName()); }, "a playlist"},
        {"an HLS master playlist of a data: URL",
         [](const QString &p, const QString &) { return hlsDataMaster(p); }, "a playlist"},
        {"an ffconcat script of a relative path",
         [](const QString &, const QString &b) { return ffconcatScript(QFileInfo(b).fileName()); },
         "a list of other files"},
        {"an ffconcat script of an earlier download",
         [](const QString &, const QString &) { return ffconcatScript(QStringLiteral("Earlier.flv")); },
         "a list of other files"},
        {"a session description of an RTP stream",
         [&rtp](const QString &, const QString &) { return sessionDescription(rtp.port()); },
         "a network stream description"},
    };
    for (const QString &confinement : confinements()) {
        for (const RefusedCase &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " under " + confinement.toStdString());
            const QString source = download(c.content(m_private, m_beside));
            const QString dest = m_downloads.path() + QStringLiteral("/Title.avi");
            const TracedRun traced = tracedRun(source, dest, confinement);
            EXPECT_NE(traced.run.exitCode, 0);
            const QString closing = traced.run.err.trimmed().split(QLatin1Char('\n')).last();
            EXPECT_TRUE(closing.startsWith(QStringLiteral("The downloaded file is not a video (it is ")
                                           + QString::fromLatin1(c.kind) + QStringLiteral(")")))
                << closing.toStdString();
            EXPECT_FALSE(QFileInfo::exists(dest));
            EXPECT_EQ(leftInDownloads(source), QStringList());
            ASSERT_FALSE(traced.trace.isEmpty());
            // No process of the run tried to open the user's files, or any socket but a local one.
            EXPECT_FALSE(traced.trace.contains(QStringLiteral("private-holiday")));
            EXPECT_FALSE(traced.trace.contains(QStringLiteral("private-beside")));
            EXPECT_FALSE(traced.trace.contains(QStringLiteral("socket(AF_INET")));
            EXPECT_FALSE(traced.trace.contains(QStringLiteral("connect(")));
        }
    }
}

struct BoundedCase
{
    const char *what;
    std::function<bool(const QString &path)> make;
    QStringList options; // the conversion's, and its destination's name
    const char *reason; // what the closing line of a failed run says (a pattern); nullptr: any reason
};

// Each ends with a reason that names what it hit (the memory bound, the time stamps' jump) or
// with a whole result, and never runs until the stall watch: the limits end it first.
TEST_F(EncoderHostileFiles, SmallFilesThatClaimHoursOrGigabytesEndWithAReason)
{
    const std::vector<BoundedCase> cases = {
        {"a WAV at 1 Hz", [](const QString &path) { return writeFile(path, oneHertzWav()); },
         {"-acodec", "mp3", "Title.mp3"}, "holds only \\d+ bytes, far too few"},
        // Real sound, if poor: it converts, or ends with the check's reason, in seconds and in memory.
        {"two million one-sample FLV audio tags", [](const QString &path) { return writeFile(path, tinyTagsFlv()); },
         {"-acodec", "mp3", "Title.mp3"}, nullptr},
        {"twelve frames of 16000x16000", [](const QString &path) { return makeHugeFrames(path); },
         {"-vcodec", "mpeg4", "-s", "320x240", "Title.avi"}, "memory bound \\(1 GiB\\)"},
        {"three frames 3 hours apart", [](const QString &path) { return makeTimeStampJump(path); },
         {"-vcodec", "mpeg4", "Title.avi"}, "holds only \\d+ bytes, far too few|time stamps jump far beyond"},
    };
    for (const BoundedCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QString source = m_downloads.path() + QStringLiteral("/Title.flv");
        ASSERT_TRUE(c.make(source));
        const QString dest = m_downloads.path() + QLatin1Char('/') + c.options.last();
        QFile::remove(dest);
        const EncoderRun run = runEncoder(QStringList {"-i", source, "-y"} + c.options.mid(0, c.options.size() - 1)
                                              + QStringList {dest},
                                          {{QStringLiteral("QUENDAL_ENCODER_STALL_SECONDS"), QStringLiteral("300")}},
                                          280000);
        const QString closing = run.err.trimmed().split(QLatin1Char('\n')).last();
        std::printf("  %s: exit %d after %.1f s: %s\n", c.what, run.exitCode, run.elapsedMs / 1000.0,
                    qPrintable(closing));
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        if (run.exitCode == 0) {
            // A whole result, no larger than a real conversion of what the source holds.
            EXPECT_LT(QFileInfo(dest).size(), 64 << 20);
        } else {
            EXPECT_TRUE(closing.startsWith(QStringLiteral("cnvrtWin32: "))) << closing.toStdString();
            EXPECT_FALSE(closing.contains(QStringLiteral("made no progress"))) << closing.toStdString();
            EXPECT_FALSE(closing.contains(QStringLiteral("by signal"))) << closing.toStdString();
            if (c.reason) {
                EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.reason)).match(closing).hasMatch())
                    << closing.toStdString();
            }
            EXPECT_FALSE(QFileInfo::exists(dest));
        }
        QStringList kept; // the result, when there is one, and no hidden file
        if (run.exitCode == 0)
            kept << QFileInfo(dest).fileName();
        EXPECT_EQ(leftInDownloads(source), kept);
        QFile::remove(dest);
    }
}

} // namespace
