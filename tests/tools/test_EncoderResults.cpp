// The encoder front end's result as the converter relies on it: success only for a whole file,
// written under a temporary name and put in place once checked, so that a failed run leaves
// nothing and never costs an earlier file; a full disk, a cut file and an ffmpeg that hangs fail
// with a closing line that says why; no switch in the environment skips the check.

#include "tools/EncoderProcess.h"
#include "tools/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

const char *const EarlierContents = "an earlier good file\n";

// The last line the front end wrote: the one the converter shows when a run fails.
QString closingLine(const EncoderRun &run)
{
    return run.err.trimmed().section(QLatin1Char('\n'), -1);
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A two-second source, and a whole conversion of it and one of its first 0.4 s, as ffmpeg makes
// them, for the stand-ins to hand in as their results.
class EncoderResults : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        s_source = makeClip(s_dir->path(), QStringLiteral("clip.flv"), QStringLiteral("2"), true);
        s_whole = s_dir->path() + QStringLiteral("/whole.avi");
        s_short = s_dir->path() + QStringLiteral("/short.avi");
        for (const auto &[path, seconds] : {std::pair {s_whole, "2"}, std::pair {s_short, "0.4"}})
            QProcess::execute(QStringLiteral("ffmpeg"),
                              {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", s_source, "-t",
                               seconds, "-c:v", "mpeg4", "-c:a", "libmp3lame", path});
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(s_source.isEmpty());
        ASSERT_GT(QFileInfo(s_whole).size(), 0);
        ASSERT_GT(QFileInfo(s_short).size(), 0);
    }

    // The folder of the destination, holding an earlier file at the destination.
    QString destWithEarlierFile()
    {
        const QString dest = m_out.path() + QStringLiteral("/clip.avi");
        EXPECT_TRUE(writeFile(dest, EarlierContents));
        return dest;
    }

    // A failed run left the earlier file as it was and nothing else.
    void expectEarlierFileOnly(const QString &dest)
    {
        EXPECT_EQ(readFile(dest), QByteArray(EarlierContents));
        EXPECT_EQ(filesIn(QFileInfo(dest).path()), QStringList {QFileInfo(dest).fileName()});
    }

    static std::unique_ptr<QTemporaryDir> s_dir;
    static QString s_source, s_whole, s_short;
    QTemporaryDir m_out;
};

std::unique_ptr<QTemporaryDir> EncoderResults::s_dir;
QString EncoderResults::s_source, EncoderResults::s_whole, EncoderResults::s_short;

TEST_F(EncoderResults, EveryFailureEndsWithTheLineThatSaysWhy)
{
    QFile broken(m_out.path() + QStringLiteral("/broken-ffmpeg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("#!/nonexistent/interpreter\n");
    broken.close();
    broken.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const QString missingSource = m_out.path() + QStringLiteral("/no such clip.flv");
    const QString garbage = m_out.path() + QStringLiteral("/not a video.flv");
    ASSERT_TRUE(writeFile(garbage, QByteArray(4096, '\x5a')));
    const QString dest = m_out.path() + QStringLiteral("/clip.avi");
    // ffmpeg 7.1's lines for a file that does not open, with its exit status.
    auto opening = [](const char *which, const char *file) {
        return QStringLiteral("echo \"[in#0 @ 0x5555] Error opening %1: No such file or directory\" >&2\n"
                              "echo \"Error opening %1 file %2.\" >&2\n"
                              "echo \"Error opening %1 files: No such file or directory\" >&2; exit 254")
            .arg(QLatin1String(which), QLatin1String(file));
    };
    const QString findSource = QStringLiteral("p=; for a in \"$@\"; do [ \"$p\" = -i ] && src=$a; p=$a; done\n");
    FakeFfmpeg input7(QString::fromLatin1(FullListing), findSource + opening("input", "$src"));
    FakeFfmpeg output7(QString::fromLatin1(FullListing), opening("output", "$last"));
    struct Case
    {
        const char *what;
        QStringList args;
        QMap<QString, QString> env;
        QString closing;
    };
    const QList<Case> cases = {
        {"an unreadable command line",
         {"-y", dest},
         {},
         "cnvrtWin32: no source given (expected -i SOURCE ... DEST)"},
        {"no ffmpeg",
         {"-i", s_source, "-y", dest},
         {{"QUENDAL_FFMPEG", m_out.path() + "/ffmpeg"}},
         "cnvrtWin32: ffmpeg not found at " + m_out.path() + "/ffmpeg"},
        {"an ffmpeg that cannot run",
         {"-i", s_source, "-y", dest},
         {{"QUENDAL_FFMPEG", broken.fileName()}},
         "cnvrtWin32: cannot run " + broken.fileName() + ": No such file or directory"},
        // ffmpeg 5.1 says this in one line, ffmpeg 7.1 in two, of which the last names no file; the
        // reason shown names it either way (its exit status is the release's own).
        {"a source that is not there",
         {"-i", missingSource, "-y", "-vcodec", "mpeg4", dest},
         {},
         "cnvrtWin32: ffmpeg failed (exit status *): " + missingSource + ": No such file or directory"},
        {"a source that is not a video",
         {"-i", garbage, "-y", "-vcodec", "mpeg4", dest},
         {},
         "cnvrtWin32: ffmpeg failed (exit status *): " + garbage + ": Invalid data found when processing input"},
        {"ffmpeg 7.1's words for a source that does not open",
         {"-i", s_source, "-y", "-vcodec", "mpeg4", dest},
         input7.env(),
         "cnvrtWin32: ffmpeg failed (exit status 254): " + s_source + ": No such file or directory"},
        {"ffmpeg 7.1's words for a result that does not open",
         {"-i", s_source, "-y", "-vcodec", "mpeg4", dest},
         output7.env(),
         "cnvrtWin32: ffmpeg failed (exit status 254): " + dest + ": No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const EncoderRun run = runEncoder(c.args, c.env);
        EXPECT_NE(run.exitCode, 0);
        const QRegularExpression closing(
            QRegularExpression::anchoredPattern(QRegularExpression::escape(c.closing).replace("\\*", "\\d+")));
        EXPECT_TRUE(closing.match(closingLine(run)).hasMatch()) << closingLine(run).toStdString() << "\n" << run.err.toStdString();
        EXPECT_TRUE(filesIn(m_out.path()).filter(QStringLiteral("clip")).isEmpty());
    }
}

struct CutCase
{
    const char *what;
    QString body; // the stand-in ffmpeg; $last is the file it is told to write
    const char *reason; // in the closing line; %1 stands for the destination
};

TEST_F(EncoderResults, ACutResultIsNeverASuccess)
{
    const QList<CutCase> cases = {
        // ffmpeg 5.1 on a full disk: the file cut where the disk ran out, a line, status 0.
        {"a trailer error after a cut file, with status 0",
         QStringLiteral("head -c 20000 '%1' > \"$last\"\n"
                        "echo \"Error writing trailer of $last: No space left on device\" >&2; exit 0")
             .arg(s_whole),
         "ffmpeg could not write the whole result: Error writing trailer of %1: No space left on device"},
        {"an error closing the file, with status 0",
         QStringLiteral(
             "cp '%1' \"$last\"; echo \"Error closing file $last: Input/output error\" >&2; exit 0")
             .arg(s_whole),
         "ffmpeg could not write the whole result: Error closing file %1: Input/output error"},
        // Without a word: what the file holds shows it.
        {"a cut file", QStringLiteral("head -c 20000 '%1' > \"$last\"; exit 0").arg(s_whole),
         ": it was not written to its end"},
        {"a file shorter than the source", QStringLiteral("cp '%1' \"$last\"; exit 0").arg(s_short),
         "%1 lasts 0.4"},
        // ffmpeg's own failure says why too.
        {"an ffmpeg that fails",
         QStringLiteral("head -c 20000 '%1' > \"$last\"\n"
                        "echo \"[mpeg4 @ 0x5555] width and height must be a multiple of 4\" >&2\n"
                        "echo \"Error initializing output stream 0:0 -- Error while opening encoder\" >&2\n"
                        "exit 1")
             .arg(s_whole),
         "ffmpeg failed (exit status 1): [mpeg4 @ 0x5555] width and height must be a multiple of 4"},
    };
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.what);
        FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing), c.body);
        const QString dest = destWithEarlierFile();
        const EncoderRun run = runEncoder({"-i", s_source, "-y", "-vcodec", "mpeg4", dest}, ffmpeg.env());
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        // The result is named as the user knows it, never by its temporary name.
        QString reason = QString::fromLatin1(c.reason);
        reason.replace(QStringLiteral("%1"), dest);
        EXPECT_TRUE(closingLine(run).startsWith(QStringLiteral("cnvrtWin32: ")));
        EXPECT_TRUE(closingLine(run).contains(reason)) << closingLine(run).toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral(".part"))) << run.err.toStdString();
        expectEarlierFileOnly(dest);
    }
}

TEST_F(EncoderResults, TheSoundOfASourceWhosePictureRunsOnIsWhole)
{
    // Two seconds of picture, one of sound: the sound alone lasts a second.
    const QString source = s_dir->path() + QStringLiteral("/uneven.flv");
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=22050:duration=1", "-c:v", "flv", "-c:a",
                                 "libmp3lame", source}),
              0);
    const QString dest = m_out.path() + QStringLiteral("/uneven.mp3");
    const EncoderRun run =
        runEncoder({"-i", source, "-y", "-f", "mp3", "-acodec", "mp3", "-ab", "128", dest});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(closingLine(run), QStringLiteral("cnvrtWin32: finished ") + dest);
}

TEST_F(EncoderResults, AWholeResultTakesThePlaceOfAnEarlierFile)
{
    FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing),
                      QStringLiteral("cp '%1' \"$last\"; exit 0").arg(s_whole));
    const QString dest = destWithEarlierFile();
    const EncoderRun run = runEncoder({"-i", s_source, "-y", "-vcodec", "mpeg4", dest}, ffmpeg.env());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(closingLine(run), QStringLiteral("cnvrtWin32: finished ") + dest);
    EXPECT_EQ(readFile(dest), readFile(s_whole));
    EXPECT_EQ(filesIn(m_out.path()), QStringList {QStringLiteral("clip.avi")});
}

TEST_F(EncoderResults, WithoutOverwriteAnEarlierFileStaysAndFfmpegIsNotRun)
{
    FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing),
                      QStringLiteral("touch \"$here/ran\"; cp '%1' \"$last\"; exit 0").arg(s_whole));
    const QString dest = destWithEarlierFile();
    const EncoderRun run = runEncoder({"-i", s_source, "-vcodec", "mpeg4", dest}, ffmpeg.env());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(closingLine(run),
              QStringLiteral("cnvrtWin32: ") + dest
                  + QStringLiteral(" exists and is not overwritten without -y"));
    EXPECT_FALSE(QFileInfo::exists(ffmpeg.path(QStringLiteral("ran"))));
    expectEarlierFileOnly(dest);

    // Where there is none, the result is put there.
    ASSERT_TRUE(QFile::remove(dest));
    const EncoderRun fresh = runEncoder({"-i", s_source, "-vcodec", "mpeg4", dest}, ffmpeg.env());
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err.toStdString();
    EXPECT_EQ(readFile(dest), readFile(s_whole));
}

TEST_F(EncoderResults, AFullDiskWithTheRealFfmpegFailsAndLeavesTheEarlierFile)
{
    // About 64 KiB free: three seconds of "Zune WMV" (about 150 kB) do not fit; the earlier file does.
    SmallFileSystem disk(68 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << "no small file system to fill: " << disk.whyNot().toStdString();
    const QString source = makeClip(s_dir->path(), QStringLiteral("seconds.flv"), QStringLiteral("3"), true);
    ASSERT_FALSE(source.isEmpty());
    const QString dest = disk.path() + QStringLiteral("/clip.wmv");
    ASSERT_TRUE(writeFile(dest, EarlierContents));
    const EncoderRun run =
        runEncoder({"-i",   source,    "-y",  "-b",  "1500", "-r",  "29.97", "-s",  "320x240", "-vcodec",
                    "wmv2", "-acodec", "mp3", "-ab", "128",  "-ar", "48000", "-ac", "2",       dest});
    EXPECT_NE(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(closingLine(run).contains(QStringLiteral("No space left on device")))
        << run.err.toStdString();
    expectEarlierFileOnly(dest);
}

TEST_F(EncoderResults, NoEnvironmentSwitchSkipsTheCheckOfTheResult)
{
    // What used to print the command and stop with status 0: now it prints and runs as usual.
    FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing), QStringLiteral("exit 0"));
    QMap<QString, QString> vars = ffmpeg.env();
    vars.insert(QStringLiteral("QUENDAL_ENCODER_PRINT_COMMAND"), QStringLiteral("only"));
    const QString dest = m_out.path() + QStringLiteral("/clip.avi");
    const EncoderRun run = runEncoder({"-i", s_source, "-y", "-vcodec", "mpeg4", dest}, vars);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.ffmpegArgs().isEmpty()) << run.out.toStdString();
    EXPECT_EQ(closingLine(run),
              QStringLiteral("cnvrtWin32: ffmpeg reported success but wrote no file at ") + dest);
    EXPECT_TRUE(filesIn(m_out.path()).isEmpty());
}

struct StallCase
{
    const char *what;
    const char *body; // after noting its pid in $here/pid
    int exitCode;
};

TEST_F(EncoderResults, AnFfmpegWithoutProgressIsEndedAndTheRunFails)
{
    const QList<StallCase> cases = {
        {"silent from the start", "exec sleep 300", 1},
        {"still after some progress",
         "printf 'out_time_us=200000\\ntotal_size=4000\\nprogress=continue\\n' >&3\n"
         "i=0; while [ $i -lt 20 ]; do printf 'out_time_us=200000\\ntotal_size=4000\\nprogress=continue\\n' "
         ">&3; "
         "sleep 0.1; i=$((i+1)); done\n"
         "exec sleep 300",
         1},
        {"deaf to SIGTERM", "trap '' TERM; exec sleep 300", 1},
    };
    for (const StallCase &c : cases) {
        SCOPED_TRACE(c.what);
        FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing),
                          QStringLiteral("echo $$ > \"$here/pid\"\n") + QString::fromLatin1(c.body));
        QMap<QString, QString> vars = ffmpeg.env();
        vars.insert(QStringLiteral("QUENDAL_ENCODER_STALL_SECONDS"), QStringLiteral("1"));
        const QString dest = destWithEarlierFile();
        const EncoderRun run = runEncoder({"-i", s_source, "-y", "-vcodec", "mpeg4", dest}, vars, 30000);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_EQ(closingLine(run),
                  QStringLiteral("cnvrtWin32: ffmpeg made no progress for 1 s and was stopped"));
        const pid_t pid = QString::fromLatin1(readFile(ffmpeg.path(QStringLiteral("pid")))).trimmed().toInt();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(processGone(pid));
        expectEarlierFileOnly(dest);
    }
}

TEST_F(EncoderResults, ASourceThatNeverDeliversEndsTheRunToo)
{
    // A FIFO nobody writes to: the probe of the source (which RealVideo's sizes need) and the real
    // ffmpeg both wait on it.
    const QString fifo = m_out.path() + QStringLiteral("/stalled.flv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dest = m_out.path() + QStringLiteral("/stalled.rm");
    const EncoderRun run =
        runEncoder({"-i", fifo, "-y", "-vcodec", "rv20", dest},
                   {{QStringLiteral("QUENDAL_ENCODER_STALL_SECONDS"), QStringLiteral("1")}}, 30000);
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_EQ(closingLine(run),
              QStringLiteral("cnvrtWin32: ffmpeg made no progress for 1 s and was stopped"));
    EXPECT_EQ(filesIn(m_out.path()), QStringList {QStringLiteral("stalled.flv")});
}

// A probe of a source that never delivers is ended after the stall limit, however ffmpeg fared
// (these stand-ins never read the source): the run ends with ffmpeg's own outcome.
TEST_F(EncoderResults, AProbeOfASourceThatNeverDeliversDoesNotOutlastFfmpeg)
{
    struct Case
    {
        const char *what;
        QString body;
        int exitCode;
        const char *closingStart;
    };
    const QString fifo = m_out.path() + QStringLiteral("/stalled.flv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dest = m_out.path() + QStringLiteral("/stalled.avi");
    const Case cases[] = {
        {"ffmpeg fails at once", QStringLiteral("exit 1"), 1, "cnvrtWin32: ffmpeg failed ("},
        {"ffmpeg writes a whole result",
         QStringLiteral("cp '%1' \"$last\"; printf 'progress=end\\n' >&3; exit 0").arg(s_whole), 0,
         "cnvrtWin32: finished "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing), c.body);
        QMap<QString, QString> vars = ffmpeg.env();
        vars.insert(QStringLiteral("QUENDAL_ENCODER_STALL_SECONDS"), QStringLiteral("1"));
        const EncoderRun run = runEncoder({"-i", fifo, "-y", "-vcodec", "mpeg4", dest}, vars, 30000);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(closingLine(run).startsWith(QLatin1String(c.closingStart))) << closingLine(run).toStdString();
        QFile::remove(dest);
        EXPECT_EQ(filesIn(m_out.path()), QStringList {QStringLiteral("stalled.flv")});
    }
}

TEST_F(EncoderResults, SteadyProgressIsNoStallHoweverLongItTakes)
{
    // Three seconds of progress in steps of a fifth, with a stall limit of two seconds (which also
    // bounds the probe of the result: one second left a loaded machine's ffprobe too little).
    FakeFfmpeg ffmpeg(
        QString::fromLatin1(FullListing),
        QStringLiteral("i=1; while [ $i -le 15 ]; do\n"
                       "  printf 'out_time_us=%s00000\\ntotal_size=%s000\\nprogress=continue\\n' $i $i >&3\n"
                       "  sleep 0.2; i=$((i+1))\n"
                       "done\n"
                       "cp '%1' \"$last\"; printf 'progress=end\\n' >&3; exit 0")
            .arg(s_whole));
    QMap<QString, QString> vars = ffmpeg.env();
    vars.insert(QStringLiteral("QUENDAL_ENCODER_STALL_SECONDS"), QStringLiteral("2"));
    const QString dest = m_out.path() + QStringLiteral("/clip.avi");
    const EncoderRun run = runEncoder({"-i", s_source, "-y", "-vcodec", "mpeg4", dest}, vars);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(closingLine(run), QStringLiteral("cnvrtWin32: finished ") + dest);
}

} // namespace
