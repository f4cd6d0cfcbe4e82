// The encoder front end cnvrtWin32.dll run as a program with hand-built command lines: the
// translation of the older option dialect, failures, signals and the size of its output.

#include "tools/EncoderProcess.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------------------------
// Translation of the dialect, read from the printed ffmpeg command.

struct TranslationCase
{
    // Label handed to SCOPED_TRACE, so a failing expectation names the case it came from.
    const char *what;
    // Split by L on single spaces, so each word becomes one argument, for example "-b 360" gives
    // {"-b", "360"}.
    QStringList options; // between "-i SOURCE -y" and DEST
    const char *dest;
    // Each run has to appear somewhere in the printed command as consecutive arguments, checked
    // with indexOfRun >= 0. The order between separate runs is not checked, except where one run
    // holds several options, as in the -target case.
    QList<QStringList> present; // each a run of consecutive arguments
    // Matched as whole arguments, not substrings. In the extension case "mpeg" must be absent
    // while "-c:v mpeg4" is present, which only holds if "mpeg4" does not count as "mpeg".
    QList<QStringList> absent; // runs of arguments that must not appear
    // Looked for with contains, so it may be any part of stderr, and other lines may come before
    // or after it.
    const char *note; // a line expected on stderr, or null for none
};

class EncoderTranslation : public ::testing::Test
{
protected:
    FakeFfmpeg m_ffmpeg {QString::fromLatin1(FullListing), QStringLiteral("exit 0")};
};

TEST_F(EncoderTranslation, OldOptionsBecomeTodaysOptions)
{
    // Separator used only to join argument lists into readable failure messages.
    const QString s = QStringLiteral(" ");
    // Splits on single spaces. The deinterlace filter chain holds no space, so it stays one
    // argument, as ffmpeg receives it.
    auto L = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    const QList<TranslationCase> cases = {
        {"bit rates in kbit/s",
         L("-b 360 -vcodec mpeg4 -ab 48"),
         "/t/out.avi",
         {L("-b:v 360k"), L("-b:a 48k"), L("-c:v mpeg4")},
         {L("-b"), L("-ab")},
         nullptr},
        {"tolerance and max rate in kbit/s, buffer in KiB",
         L("-vcodec mpeg4 -bt 60 -maxrate 1500 -bufsize 128"),
         "/t/out.avi",
         {L("-bt 60k"), L("-maxrate 1500k"), L("-bufsize 128KiB")},
         {},
         nullptr},
        {"a rate with a unit stays", L("-b 1M -vcodec mpeg4"), "/t/out.avi", {L("-b:v 1M")}, {}, nullptr},
        {"sameq on a quantiser codec",
         L("-b 360 -vcodec mpeg4 -sameq"),
         "/t/out.avi",
         {L("-q:v 2")},
         {L("-sameq"), L("-b:v")},
         nullptr},
        {"sameq on x264",
         L("-vcodec h264 -sameq"),
         "/t/out.mov",
         {L("-c:v libx264"), L("-crf 18")},
         {L("-sameq"), L("-q:v")},
         nullptr},
        {"qscale where the codec takes it",
         L("-vcodec mpeg4 -qscale 5"),
         "/t/out.avi",
         {L("-q:v 5")},
         {L("-qscale")},
         nullptr},
        {"qscale left out for x264",
         L("-vcodec h264 -qscale 25"),
         "/t/out.avi",
         {L("-c:v libx264")},
         {L("-q:v"), L("-qscale")},
         "cnvrtWin32: -qscale 25 left out: libx264 takes no quantiser scale"},
        {"deinterlace: only what the source marks as interlaced",
         L("-vcodec mpeg4 -deinterlace"),
         "/t/out.avi",
         // Then the source's size, its width to square pixels where it states others.
         {L("-vf yadif=deint=interlaced,scale=w='if(eq(sar,1),iw,max(2,2*round(iw*sar/2)))':h=ih,setsar=1")},
         {L("-deinterlace")},
         nullptr},
        {"old codec names, and the FourCC xvid promises",
         L("-vcodec xvid -acodec mp3"),
         "/t/out.avi",
         {L("-c:v libxvid -tag:v XVID"), L("-c:a libmp3lame")},
         {L("-vtag")},
         nullptr},
        {"amr_nb where the encoder exists",
         L("-vcodec h263 -acodec amr_nb"),
         "/t/out.3gp",
         {L("-c:a libopencore_amrnb"), L("-f 3gp")},
         {},
         nullptr},
        {"aac cannot go into an MPEG program stream",
         L("-vcodec mpeg1video -acodec aac -ab 80"),
         "/t/out.mpg",
         {L("-c:a mp2"), L("-b:a 80k"), L("-f mpeg")},
         {L("aac")},
         "cnvrtWin32: .mpg cannot hold aac audio; using mp2 instead"},
        {"MPEG-4 video under .mpg goes into a transport stream, with AAC",
         L("-vcodec mpeg4 -acodec aac -ab 80"),
         "/t/out.mpg",
         {L("-f mpegts"), L("-c:v mpeg4"), L("-c:a aac"), L("-b:a 80k")},
         {L("mp2")},
         "cnvrtWin32: .mpg with mpeg4 video is written as mpegts, which players read as mpeg4"},
        {"WAV keeps its odd sample rate and drops the bit rate",
         L("-f wav -acodec pcm_s16le -ab 128 -ar 41000 -ac 2"),
         "/t/out.wav",
         {L("-f wav"), L("-vn"), L("-c:a pcm_s16le"), L("-ar 41000"), L("-ac 2")},
         {L("-b:a")},
         nullptr},
        {"an MP3 rate the encoder lacks",
         L("-acodec mp3 -ar 41000"),
         "/t/out.mp3",
         {L("-ar 44100")},
         {L("41000")},
         "cnvrtWin32: libmp3lame cannot take 41000 Hz; using 44100 Hz"},
        {"an audio container drops the video settings",
         L("-s 320x240 -vcodec mpeg4 -acodec mp3"),
         "/t/out.mp3",
         {L("-vn"), L("-c:a libmp3lame")},
         {L("-s"), L("-c:v")},
         "cnvrtWin32: .mp3 holds no video; the video settings are left out"},
        {"the extension decides the container",
         L("-vcodec mpeg4 -f mpeg"),
         "/t/out.AVI",
         {L("-f avi")},
         {L("mpeg")},
         "cnvrtWin32: -f mpeg left out: .avi is written as avi"},
        {"unknown options pass through in place",
         L("-threads 2 -vcodec mpeg4 -x264opts a=1"),
         "/t/out.avi",
         {L("-threads 2"), L("-x264opts a=1")},
         {},
         nullptr},
        {"the container's own codecs when none are given",
         L("-s 320x240"),
         "/t/out.mov",
         {L("-c:v libx264 -pix_fmt yuv420p"), L("-c:a aac")},
         {},
         nullptr},
        {"RealMedia gets AC-3 audio",
         L("-vcodec rv20 -ar 44100"),
         "/t/out.rm",
         {L("-c:a ac3"), L("-ar 44100")},
         {},
         nullptr},
        {"NTSC frame rates as exact fractions",
         L("-r 29.97 -vcodec mpeg1video"),
         "/t/out.mpg",
         {L("-r 30000/1001")},
         {L("29.97")},
         nullptr},
        {"other frame rates as given", L("-r 11 -vcodec h263"), "/t/out.3gp", {L("-r 11")}, {}, nullptr},
        {"a relative destination is never an option or a protocol",
         L("-vcodec mpeg4"),
         "-rel:out.avi",
         {L("file:-rel:out.avi")},
         {L("-rel:out.avi")},
         nullptr},
        {"-target comes before the container and codecs",
         L("-vcodec mpeg4 -target pal-vcd"),
         "/t/out.avi",
         {L("-target pal-vcd -f avi -c:v mpeg4")},
         {},
         nullptr},
        {"other options keep their names",
         L("-s 320x240 -vcodec mpeg4 -aspect 4:3 -g 250 -ac 1"),
         "/t/out.avi",
         {L("-s 320x240"), L("-aspect 4:3"), L("-g 250"), L("-ac 1")},
         {},
         nullptr},
    };

    for (const TranslationCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The source is never opened here: these are print-only runs, and the rv20 test shows such
        // a run writes no destination. The fixed "-i SOURCE -y" prefix is later checked to survive
        // intact.
        QStringList args {QStringLiteral("-i"), QStringLiteral("/t/source.flv"), QStringLiteral("-y")};
        args << c.options << QString::fromLatin1(c.dest);
        const EncoderRun run = runEncoder(printingOnly(args), m_ffmpeg.env());
        // Status 0 is required before anything else is read, and stderr is shown if it fails.
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // ffmpegArgs parses the command printed on stdout. An empty list means no command was
        // printed, so stdout is shown instead.
        const QStringList ffmpeg = run.ffmpegArgs();
        ASSERT_FALSE(ffmpeg.isEmpty()) << run.out.toStdString();
        for (const QStringList &part : c.present)
            EXPECT_GE(indexOfRun(ffmpeg, part), 0)
                << part.join(s).toStdString() << " in " << ffmpeg.join(s).toStdString();
        for (const QStringList &part : c.absent)
            EXPECT_LT(indexOfRun(ffmpeg, part), 0)
                << part.join(s).toStdString() << " in " << ffmpeg.join(s).toStdString();
        // A null note skips the stderr check. Extra stderr lines in cases without a note are not
        // rejected.
        if (c.note) {
            EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.note))) << run.err.toStdString();
        }
        // ffmpeg never waits on standard input, and the destination comes last.
        EXPECT_TRUE(ffmpeg.contains(QStringLiteral("-nostdin")));
        // Taking three arguments from the first "-i" checks that the source and -y stay together
        // and in their order after translation.
        EXPECT_EQ(
            ffmpeg.mid(ffmpeg.indexOf(QStringLiteral("-i")), 3),
            (QStringList {QStringLiteral("-i"), QStringLiteral("/t/source.flv"), QStringLiteral("-y")}));
        // endsWith rather than equality, because a relative destination gains a prefix. For
        // example "-rel:out.avi" is printed as "file:-rel:out.avi".
        EXPECT_TRUE(ffmpeg.last().endsWith(QString::fromLatin1(c.dest)));
    }
}

// Without -y the command must carry ffmpeg's -n, so an existing destination is never overwritten
// silently.
TEST_F(EncoderTranslation, WithoutOverwriteFfmpegIsToldNotTo)
{
    // The same print-only form as above, but with no -y between source and destination.
    const EncoderRun run = runEncoder(
        printingOnly({QStringLiteral("-i"), QStringLiteral("/t/a.flv"), QStringLiteral("/t/b.avi")}),
        m_ffmpeg.env());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.ffmpegArgs().contains(QStringLiteral("-n")));
    EXPECT_FALSE(run.ffmpegArgs().contains(QStringLiteral("-y")));
}

TEST(EncoderSubstitutes, MissingEncodersGiveTheNearestTheContainerHolds)
{
    // An ffmpeg without libxvid, libopencore_amrnb and libx264.
    QString listing = QString::fromLatin1(FullListing);
    // Removes each listing line made of a space, V or A, a dot and flag characters, then one of
    // the three names and the rest of its line with its newline. The other encoders stay listed.
    listing.remove(
        QRegularExpression(QStringLiteral(" [VA]\\.\\S+ (libxvid|libopencore_amrnb|libx264) [^\\n]*\\n")));
    FakeFfmpeg ffmpeg(listing, QStringLiteral("exit 0"));

    // Without libxvid, xvid falls back to the built-in mpeg4 encoder, still tagged XVID, and
    // stderr says why.
    const EncoderRun xvid =
        runEncoder(printingOnly({"-i", "/t/a.flv", "-y", "-vcodec", "xvid", "/t/b.avi"}), ffmpeg.env());
    ASSERT_EQ(xvid.exitCode, 0) << xvid.err.toStdString();
    EXPECT_GE(indexOfRun(xvid.ffmpegArgs(), {"-c:v", "mpeg4", "-tag:v", "XVID"}), 0)
        << xvid.ffmpegArgs().join(' ').toStdString();
    EXPECT_TRUE(xvid.err.contains("no libxvid encoder")) << xvid.err.toStdString();

    // A .3g2 destination with amr_nb requested and no libopencore_amrnb gets aac audio instead.
    const EncoderRun amr = runEncoder(
        printingOnly({"-i", "/t/a.flv", "-y", "-vcodec", "mpeg4", "-acodec", "amr_nb", "/t/b.3g2"}),
        ffmpeg.env());
    ASSERT_EQ(amr.exitCode, 0);
    EXPECT_GE(indexOfRun(amr.ffmpegArgs(), {"-c:a", "aac"}), 0) << amr.ffmpegArgs().join(' ').toStdString();
    // Exactly one mention of amr_nb on stderr, so the substitution is not reported twice.
    EXPECT_EQ(amr.err.count("amr_nb"), 1) << amr.err.toStdString(); // said once, on one line

    // No H.264 encoder: a .mov gets the next codec it holds, and -sameq that codec's setting.
    const EncoderRun mov = runEncoder(
        printingOnly({"-i", "/t/a.flv", "-y", "-vcodec", "h264", "-sameq", "/t/b.mov"}), ffmpeg.env());
    ASSERT_EQ(mov.exitCode, 0);
    EXPECT_GE(indexOfRun(mov.ffmpegArgs(), {"-c:v", "mpeg4"}), 0) << mov.ffmpegArgs().join(' ').toStdString();
    EXPECT_GE(indexOfRun(mov.ffmpegArgs(), {"-q:v", "2"}), 0);
    EXPECT_TRUE(mov.err.contains("h264")) << mov.err.toStdString();
}

// No environment is passed, so the front end finds whatever ffmpeg the system provides and asks it
// for its listing.
TEST(EncoderListing, TheInstalledFfmpegIsAsked)
{
    // With the real ffmpeg: its listing is read, and the old names find its encoders.
    const EncoderRun run =
        runEncoder(printingOnly({"-i", "/t/a.flv", "-y", "-acodec", "mp3", "-ab", "128", "/t/b.mp3"}));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList args = run.ffmpegArgs();
    ASSERT_FALSE(args.isEmpty());
    // Takes the text after "ffmpeg command: " on stdout and its first space-separated word, which
    // is the program path. It must name an executable file.
    EXPECT_TRUE(
        QFileInfo(run.out.section(QStringLiteral("ffmpeg command: "), 1).section(' ', 0, 0)).isExecutable());
    // The old names mp3 and 128 (kbit/s) must map onto the installed ffmpeg's libmp3lame and
    // "128k".
    EXPECT_GE(indexOfRun(args, {"-c:a", "libmp3lame", "-b:a", "128k"}), 0) << args.join(' ').toStdString();
}

TEST(EncoderListing, AnEncoderWithSizeRulesGetsASizeFromTheSourcesOwn)
{
    // RealVideo 2 keeps the source's size, which must be a multiple of 4 on both sides; the printed
    // command is the one a conversion runs, so the source is probed for it too.
    QTemporaryDir dir;
    // A one-second clip with sound at 426x240, which is not a multiple of 4 in width, as the
    // arguments in the other tests suggest.
    const QString clip = makeClip(dir.path(), QStringLiteral("wide.flv"), QStringLiteral("1"), true,
                                  QStringLiteral("426x240"));
    // An empty path means the clip could not be made, and the test stops there.
    ASSERT_FALSE(clip.isEmpty());
    // Runs once print-only and once as a real conversion, so both paths have to probe the source
    // and size it the same way.
    for (bool printOnly : {true, false}) {
        SCOPED_TRACE(printOnly);
        const QString dest = dir.path() + QStringLiteral("/wide.rm");
        const QStringList args {"-i", clip, "-y", "-vcodec", "rv20", "-deinterlace", "-sameq", dest};
        // The real conversion gets QUENDAL_ENCODER_PRINT_COMMAND=1, so its command also reaches
        // stdout for ffmpegArgs to read.
        const EncoderRun run = printOnly
            ? runEncoder(printingOnly(args))
            : runEncoder(args, {{QStringLiteral("QUENDAL_ENCODER_PRINT_COMMAND"), QStringLiteral("1")}});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_GE(indexOfRun(run.ffmpegArgs(), {"-c:v", "rv20"}), 0) << run.ffmpegArgs().join(' ').toStdString();
        // 426 is 2 above a multiple of 4, so the width rounds up to 428. 240 is already a multiple
        // of 4 and stays.
        EXPECT_GE(indexOfRun(run.ffmpegArgs(), {"-s", "428x240"}), 0) << run.ffmpegArgs().join(' ').toStdString();
        EXPECT_TRUE(run.err.contains("cnvrtWin32: rv20 cannot take the source's 426x240; using 428x240"))
            << run.err.toStdString();
        // Only the real conversion leaves a destination. The print-only run must not create one.
        EXPECT_EQ(QFileInfo::exists(dest), !printOnly);
    }
}

// ---------------------------------------------------------------------------------------------
// The encoder listing kept between runs: asked once per ffmpeg, never taken for another one.

class EncoderListingCache : public ::testing::Test
{
protected:
    // A printing run of an xvid command with the given stand-in and this test's cache folder.
    EncoderRun run(const FakeFfmpeg &ffmpeg, const QMap<QString, QString> &more = {}, bool printOnly = true)
    {
        QMap<QString, QString> vars = ffmpeg.env();
        // Each test points the cache at its own temporary folder. Runs share a cached listing only
        // within one test.
        vars.insert(QStringLiteral("XDG_CACHE_HOME"), m_cache.path());
        for (auto it = more.begin(); it != more.end(); ++it)
            vars.insert(it.key(), it.value());
        const QStringList args {"-i", "/t/a.flv", "-y", "-vcodec", "xvid", "/t/b.avi"};
        return runEncoder(printOnly ? printingOnly(args) : args, vars);
    }

    // The cache lives under XDG_CACHE_HOME in a quendal folder, in one file for all ffmpegs.
    QString cacheFile() const { return m_cache.path() + QStringLiteral("/quendal/ffmpeg-encoders"); }

    QByteArray cacheBytes() const
    {
        QFile file(cacheFile());
        // A missing or unreadable file gives an empty array, the same as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeCache(const QByteArray &bytes) const
    {
        // Removing first matters when the previous damage left a symbolic link: opening the link
        // for writing would write through it to its target instead of replacing it.
        QFile::remove(cacheFile());
        QFile file(cacheFile());
        // A fatal assertion here returns only from this helper. The calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QString withoutXvid()
    {
        QString listing = QString::fromLatin1(FullListing);
        // Drops only the video line for libxvid, so an xvid request then falls back to mpeg4
        // tagged XVID.
        listing.remove(QRegularExpression(QStringLiteral(" V\\.\\S+ libxvid [^\\n]*\\n")));
        return listing;
    }

    // Which listing the run's translation was made from: with libxvid, or without it.
    static bool madeWithXvid(const EncoderRun &run)
    {
        // True when the translation came from a listing that still held libxvid.
        return indexOfRun(run.ffmpegArgs(), {"-c:v", "libxvid"}) >= 0;
    }
    static bool madeWithoutXvid(const EncoderRun &run)
    {
        // True when the translation came from a listing without libxvid, matching the fallback
        // shown in the substitutes test.
        return indexOfRun(run.ffmpegArgs(), {"-c:v", "mpeg4", "-tag:v", "XVID"}) >= 0;
    }

    // A fresh temporary cache folder per test, removed when the fixture is destroyed.
    QTemporaryDir m_cache;
    FakeFfmpeg m_ffmpeg {QString::fromLatin1(FullListing), QStringLiteral("exit 0")};
};

TEST_F(EncoderListingCache, TheSameFfmpegIsAskedOnce)
{
    const EncoderRun first = run(m_ffmpeg);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(madeWithXvid(first)) << first.ffmpegArgs().join(' ').toStdString();
    EXPECT_EQ(m_ffmpeg.listings(), 1);
    EXPECT_TRUE(QFileInfo(cacheFile()).isFile());

    // The listing the stand-in now gives is not looked at: the kept one is used.
    m_ffmpeg.setListing(withoutXvid());
    // Three runs, to show the kept listing survives repeated reads and not just one.
    for (int i = 0; i < 3; ++i) {
        const EncoderRun again = run(m_ffmpeg);
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_EQ(again.ffmpegArgs(), first.ffmpegArgs());
    }
    EXPECT_EQ(m_ffmpeg.listings(), 1);

    // Through a symbolic link it is the same ffmpeg.
    QTemporaryDir links;
    const QString link = links.path() + QStringLiteral("/ffmpeg");
    ASSERT_TRUE(QFile::link(m_ffmpeg.program(), link));
    // QUENDAL_FFMPEG picks the program. The count staying at 1 shows the cache is keyed by the
    // file the link resolves to, not by the path given.
    const EncoderRun linked = run(m_ffmpeg, {{QStringLiteral("QUENDAL_FFMPEG"), link}});
    ASSERT_EQ(linked.exitCode, 0) << linked.err.toStdString();
    EXPECT_EQ(m_ffmpeg.listings(), 1);
}

TEST_F(EncoderListingCache, AChangedFfmpegIsAskedAgain)
{
    struct Change
    {
        const char *what;
        std::function<void(FakeFfmpeg &, QMap<QString, QString> &)> apply;
    };
    const QList<Change> changes = {
        {"rewritten with another size",
         [](FakeFfmpeg &ffmpeg, QMap<QString, QString> &) {
             // Rewrites the program with different content, so its size no longer matches the
             // cached one.
             ffmpeg.writeScript(ffmpeg.program(), QStringLiteral("a newer build"));
         }},
        {"another modification time",
         [](FakeFfmpeg &ffmpeg, QMap<QString, QString> &) {
             struct stat info;
             ASSERT_EQ(::stat(QFile::encodeName(ffmpeg.program()).constData(), &info), 0);
             // Keeps the access time and moves only the modification time back by 3600 seconds,
             // leaving size and content alone.
             timespec times[2] = {info.st_atim, info.st_mtim};
             times[1].tv_sec -= 3600;
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(ffmpeg.program()).constData(), times, 0), 0);
         }},
        {"replaced by another file of the same size and modification time",
         [](FakeFfmpeg &ffmpeg, QMap<QString, QString> &) {
             // Copies the old file's times onto a new script and renames it over the old one.
             // After the rename the path names a different file, while the size and modification
             // time match, as the case label says.
             const QByteArray path = QFile::encodeName(ffmpeg.program());
             struct stat info;
             ASSERT_EQ(::stat(path.constData(), &info), 0);
             const QString aside = ffmpeg.path(QStringLiteral("ffmpeg.new"));
             ffmpeg.writeScript(aside, QString());
             const timespec times[2] = {info.st_atim, info.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(aside).constData(), times, 0), 0);
             ASSERT_EQ(::rename(QFile::encodeName(aside).constData(), path.constData()), 0);
         }},
        {"another library path",
         [](FakeFfmpeg &, QMap<QString, QString> &vars) {
             // A different library search path can give the same program other encoders, so it has
             // to count as a different ffmpeg.
             vars.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("/nonexistent/lib"));
         }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing), QStringLiteral("exit 0"));
        const EncoderRun before = run(ffmpeg);
        ASSERT_EQ(before.exitCode, 0) << before.err.toStdString();
        ASSERT_TRUE(madeWithXvid(before));
        ASSERT_EQ(ffmpeg.listings(), 1);

        // The listing changes before the change is applied, so a fresh asking shows up as the
        // translation without libxvid.
        ffmpeg.setListing(withoutXvid());
        QMap<QString, QString> vars;
        change.apply(ffmpeg, vars);
        const EncoderRun after = run(ffmpeg, vars);
        ASSERT_EQ(after.exitCode, 0) << after.err.toStdString();
        // Exactly one more asking, caused by the change alone.
        EXPECT_EQ(ffmpeg.listings(), 2);
        EXPECT_TRUE(madeWithoutXvid(after)) << after.ffmpegArgs().join(' ').toStdString();
        // and from then on that listing is kept
        const EncoderRun kept = run(ffmpeg, vars);
        EXPECT_EQ(ffmpeg.listings(), 2);
        EXPECT_EQ(kept.ffmpegArgs(), after.ffmpegArgs());
    }
}

TEST_F(EncoderListingCache, TwoFfmpegsInTurnEachGetTheirOwnListing)
{
    FakeFfmpeg other(withoutXvid(), QStringLiteral("exit 0"));
    // Two rounds, so each ffmpeg's second run follows the other's, and a listing stored for one
    // must never be served to the other.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const EncoderRun withXvid = run(m_ffmpeg);
        ASSERT_EQ(withXvid.exitCode, 0) << withXvid.err.toStdString();
        EXPECT_TRUE(madeWithXvid(withXvid)) << withXvid.ffmpegArgs().join(' ').toStdString();
        const EncoderRun without = run(other);
        ASSERT_EQ(without.exitCode, 0) << without.err.toStdString();
        EXPECT_TRUE(madeWithoutXvid(without)) << without.ffmpegArgs().join(' ').toStdString();
    }
}

TEST_F(EncoderListingCache, ADamagedOrForeignFileIsIgnoredAndRewritten)
{
    // One run to obtain a good cache file to copy and damage.
    ASSERT_EQ(run(m_ffmpeg).exitCode, 0);
    const QByteArray good = cacheBytes();
    // The offset just past the newline that precedes "listing ". If the text is missing, indexOf
    // gives -1 and the +1 makes 0, which the next assertion rejects.
    const qsizetype listingAt = good.indexOf("\nlisting ") + 1;
    ASSERT_GT(listingAt, 0);
    const QByteArray noEncoders = "nothing listed here\n";

    struct Damage
    {
        const char *what;
        std::function<void()> apply;
    };
    // Each entry replaces the cache with something that must not be used. The run after it must
    // ask ffmpeg again and store a good file.
    const QList<Damage> damages = {
        {"garbage", [&] { writeCache("garbage\n"); }},
        {"an empty file", [&] { writeCache(QByteArray()); }},
        {"cut short", [&] { writeCache(good.left(good.size() / 2)); }},
        {"longer than it says", [&] { writeCache(good + " V..... extra   Extra\n"); }},
        {"another format", [&] { writeCache(QByteArray(good).replace("listing 1\n", "listing 7\n")); }},
        {"a listing without encoders",
         [&] {
             // Keeps the good header up to the listing line and gives a correct count with a body
             // that names no encoder. The file is well formed but still has to be rejected.
             writeCache(good.left(listingAt) + "listing " + QByteArray::number(noEncoders.size()) + "\n"
                        + noEncoders);
         }},
        {"a symbolic link to a good one",
         [&] {
             // The target holds a copy of the good bytes, so only the link itself can make the
             // file unusable.
             const QString elsewhere = m_cache.path() + QStringLiteral("/elsewhere");
             QFile::remove(elsewhere);
             QFile target(elsewhere);
             ASSERT_TRUE(target.open(QIODevice::WriteOnly));
             target.write(good);
             target.close();
             QFile::remove(cacheFile());
             ASSERT_TRUE(QFile::link(elsewhere, cacheFile()));
         }},
    };
    // Starts from the asking made by the first run above. Each damage must add exactly one.
    int listings = m_ffmpeg.listings();
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        // Every round starts from the full listing, so a fresh asking always yields the xvid
        // translation.
        m_ffmpeg.setListing(QString::fromLatin1(FullListing));
        damage.apply();
        const EncoderRun damaged = run(m_ffmpeg);
        ASSERT_EQ(damaged.exitCode, 0) << damaged.err.toStdString();
        EXPECT_TRUE(madeWithXvid(damaged)) << damaged.ffmpegArgs().join(' ').toStdString();
        // Every damage costs one asking, no more.
        EXPECT_EQ(m_ffmpeg.listings(), ++listings);
        // Rewritten in its place: a plain file again, used by the next run.
        EXPECT_FALSE(QFileInfo(cacheFile()).isSymLink());
        // The file just written must be good enough that the next run asks nothing.
        const EncoderRun next = run(m_ffmpeg);
        EXPECT_EQ(m_ffmpeg.listings(), listings);
        EXPECT_EQ(next.ffmpegArgs(), damaged.ffmpegArgs());
    }

    // A file of another user is not read either (only a privileged test run can make one).
    if (::geteuid() == 0 && ::chown(QFile::encodeName(cacheFile()).constData(), 65534, 65534) == 0) {
        ASSERT_EQ(run(m_ffmpeg).exitCode, 0);
        EXPECT_EQ(m_ffmpeg.listings(), ++listings);
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(cacheFile()).constData(), &info), 0);
        // The rewritten file must belong to the running user again, not stay with the other owner.
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
}

TEST_F(EncoderListingCache, WithoutAWritableFolderEveryRunAsks)
{
    // The cache folder's place is taken by a plain file, so no folder can be made there.
    const QString blocked = m_cache.path() + QStringLiteral("/not-a-folder");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Overrides the fixture's own cache folder set in run.
    const QMap<QString, QString> vars {{QStringLiteral("XDG_CACHE_HOME"), blocked}};
    const EncoderRun first = run(m_ffmpeg, vars);
    const EncoderRun second = run(m_ffmpeg, vars);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_TRUE(madeWithXvid(second));
    EXPECT_EQ(second.ffmpegArgs(), first.ffmpegArgs());
    // No file could be kept, so each of the two runs asks.
    EXPECT_EQ(m_ffmpeg.listings(), 2);
    // A cache that cannot be written is not reported on stderr.
    EXPECT_TRUE(second.err.isEmpty()) << second.err.toStdString(); // nothing to tell the user
}

TEST_F(EncoderListingCache, WithoutAnAbsoluteXdgCacheHomeTheHomeFolderIsUsed)
{
    // An empty value and a relative one must both be ignored in favour of HOME's .cache folder.
    for (const char *xdg : {"", "relative/cache"}) {
        SCOPED_TRACE(xdg);
        QTemporaryDir home;
        FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing), QStringLiteral("exit 0"));
        const QMap<QString, QString> vars {{QStringLiteral("XDG_CACHE_HOME"), QString::fromLatin1(xdg)},
                                           {QStringLiteral("HOME"), home.path()}};
        ASSERT_EQ(run(ffmpeg, vars).exitCode, 0);
        ASSERT_EQ(run(ffmpeg, vars).exitCode, 0);
        // The second run reads what the first stored under the home folder.
        EXPECT_EQ(ffmpeg.listings(), 1);
        EXPECT_TRUE(QFileInfo(home.path() + QStringLiteral("/.cache/quendal/ffmpeg-encoders")).isFile());
        // A relative XDG_CACHE_HOME would be taken from the working directory. This checks no such
        // folder was made there.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));
    }
}

TEST_F(EncoderListingCache, AFailedConversionForgetsTheListing)
{
    // Conversions fail with status 3, and that status is passed on unchanged.
    FakeFfmpeg failing(QString::fromLatin1(FullListing), QStringLiteral("exit 3"));
    // The first failing run still asks for the listing and stores it.
    EXPECT_EQ(run(failing, {}, false).exitCode, 3); // asked, kept
    EXPECT_EQ(failing.listings(), 1);
    // The second run uses the stored listing without asking. Because its conversion fails, it
    // deletes the file, and the third run has to ask again.
    EXPECT_EQ(run(failing, {}, false).exitCode, 3); // the kept listing, then forgotten
    EXPECT_EQ(failing.listings(), 1);
    EXPECT_FALSE(QFileInfo::exists(cacheFile()));
    EXPECT_EQ(run(failing, {}, false).exitCode, 3);
    EXPECT_EQ(failing.listings(), 2);
}

TEST_F(EncoderListingCache, RunsAtTheSameTimeLeaveOneWholeFile)
{
    QMap<QString, QString> vars = m_ffmpeg.env();
    vars.insert(QStringLiteral("XDG_CACHE_HOME"), m_cache.path());
    // Six front ends run at once on the same cache folder, so they may ask and write while the
    // others do.
    std::vector<std::unique_ptr<QProcess>> processes;
    // All six are started before any is waited on, so their runs overlap.
    for (int i = 0; i < 6; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessEnvironment(encoderEnvironment(vars));
        processes.back()->start(encoderPath(),
                                printingOnly({"-i", "/t/a.flv", "-y", "-vcodec", "xvid", "/t/b.avi"}));
    }
    for (auto &process : processes) {
        // 60 s per process, measured after the ones before it have finished.
        ASSERT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0);
        // Every concurrent run must still produce the xvid translation, whoever wrote the file.
        EXPECT_TRUE(process->readAllStandardOutput().contains("-c:v libxvid"));
    }
    const int listings = m_ffmpeg.listings();
    // Several runs may ask before any has stored the file, so only a lower bound holds.
    EXPECT_GE(listings, 1);
    const EncoderRun after = run(m_ffmpeg);
    EXPECT_TRUE(madeWithXvid(after));
    // The run afterwards asks nothing, so the file left behind is complete and readable.
    EXPECT_EQ(m_ffmpeg.listings(), listings);
    // Nothing written aside is left behind.
    EXPECT_EQ(QDir(m_cache.path() + QStringLiteral("/quendal"))
                  .entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList {QStringLiteral("ffmpeg-encoders")});
}

TEST(EncoderListingCacheRealFfmpeg, TheInstalledFfmpegsListingIsKept)
{
    QTemporaryDir cache;
    const QMap<QString, QString> vars {{QStringLiteral("XDG_CACHE_HOME"), cache.path()}};
    const QStringList args =
        printingOnly({"-i", "/t/a.flv", "-y", "-vcodec", "xvid", "-acodec", "mp3", "/t/b.avi"});
    // Uses the installed ffmpeg, with only the cache folder set.
    const EncoderRun asked = runEncoder(args, vars);
    ASSERT_EQ(asked.exitCode, 0) << asked.err.toStdString();
    QFile file(cache.path() + QStringLiteral("/quendal/ffmpeg-encoders"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The program path printed by the front end, taken the same way as in
    // TheInstalledFfmpegIsAsked.
    const QString ffmpeg = asked.out.section(QStringLiteral("ffmpeg command: "), 1).section(' ', 0, 0);
    // The cache names the program by its canonical path, with links resolved, on a line of its
    // own.
    EXPECT_TRUE(file.readAll().contains("\nffmpeg " + QFileInfo(ffmpeg).canonicalFilePath().toUtf8() + "\n"));
    const EncoderRun kept = runEncoder(args, vars);
    ASSERT_EQ(kept.exitCode, 0) << kept.err.toStdString();
    // The run that reads the cache must print the same command as the run that asked.
    EXPECT_EQ(kept.ffmpegArgs(), asked.ffmpegArgs());
}

// ---------------------------------------------------------------------------------------------
// Failures: every one ends with a non-zero status and a line that says why.

TEST(EncoderFailures, MissingFfmpeg)
{
    QTemporaryDir dir;
    // An empty temporary folder, so the ffmpeg path given names no file.
    const EncoderRun missing =
        runEncoder({"-i", "/t/a.flv", "-y", "/t/b.avi"},
                   {{QStringLiteral("QUENDAL_FFMPEG"), dir.path() + QStringLiteral("/ffmpeg")}});
    // The front end ends by itself with a status, rather than dying by a signal.
    EXPECT_EQ(missing.exitStatus, QProcess::NormalExit);
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains("ffmpeg not found")) << missing.err.toStdString();

    // Present but not runnable (its interpreter is missing): the start itself fails.
    QFile broken(dir.path() + QStringLiteral("/broken"));
    // A script whose #! line names an interpreter that does not exist, so the file is there but
    // exec fails.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("#!/nonexistent/interpreter\n");
    broken.close();
    // Readable and executable by the owner, so the failure comes from starting it, not from
    // permissions.
    broken.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const EncoderRun unrunnable = runEncoder({"-i", "/t/a.flv", "-y", "/t/b.avi"},
                                             {{QStringLiteral("QUENDAL_FFMPEG"), broken.fileName()}});
    EXPECT_NE(unrunnable.exitCode, 0);
    // The message names the file that could not be started.
    EXPECT_TRUE(unrunnable.err.contains("cannot run " + broken.fileName())) << unrunnable.err.toStdString();
}

TEST(EncoderFailures, UnreadableCommandLine)
{
    // With no -i, or no destination after the options, the command line cannot be read, and the
    // status is 2.
    const EncoderRun noSource = runEncoder({"-y", "/t/b.avi"});
    EXPECT_EQ(noSource.exitCode, 2);
    EXPECT_TRUE(noSource.err.contains("no source")) << noSource.err.toStdString();
    const EncoderRun noDest = runEncoder({"-i", "/t/a.flv"});
    EXPECT_EQ(noDest.exitCode, 2);
    EXPECT_TRUE(noDest.err.contains("no destination")) << noDest.err.toStdString();
}

TEST(EncoderFailures, FailingSourceWithTheRealFfmpeg)
{
    QTemporaryDir dir;
    const QString dest = dir.path() + QStringLiteral("/out.avi");

    // A missing source whose name contains spaces, given to the real ffmpeg.
    const EncoderRun missing =
        runEncoder({"-i", dir.path() + "/no such clip.flv", "-y", "-vcodec", "mpeg4", dest});
    EXPECT_NE(missing.exitCode, 0);
    // ffmpeg's own error lines are passed on prefixed with "ffmpeg: ", followed by the front end's
    // own failure line.
    EXPECT_TRUE(missing.err.contains("ffmpeg: ")) << missing.err.toStdString(); // ffmpeg's own error line
    EXPECT_TRUE(missing.err.contains("ffmpeg failed")) << missing.err.toStdString();
    // A failed run never says "finished".
    EXPECT_FALSE(missing.err.contains("finished"));

    QFile garbage(dir.path() + QStringLiteral("/garbage.flv"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 64 KiB of a single repeated byte, which ffmpeg cannot read as a clip.
    garbage.write(QByteArray(64 * 1024, '\x5a'));
    garbage.close();
    const EncoderRun corrupt = runEncoder({"-i", garbage.fileName(), "-y", "-vcodec", "mpeg4", dest});
    EXPECT_NE(corrupt.exitCode, 0);
    EXPECT_FALSE(corrupt.err.contains("finished")) << corrupt.err.toStdString();
}

TEST(EncoderFailures, FfmpegsExitStatusIsPassedOn)
{
    FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing),
                      QStringLiteral("echo 'Conversion failed!' >&2; exit 3"));
    const EncoderRun run = runEncoder({"-i", "/t/a.flv", "-y", "-vcodec", "mpeg4", "/t/b.avi"}, ffmpeg.env());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.err.contains("ffmpeg: Conversion failed!")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("ffmpeg failed (exit status 3)")) << run.err.toStdString();
}

TEST(EncoderResultCheck, SuccessIsOnlyReportedForAPlayableResult)
{
    QTemporaryDir dir;
    // A one-second clip with sound, used as the source in every case below.
    const QString source = makeClip(dir.path(), QStringLiteral("clip.flv"), QStringLiteral("1"), true);
    ASSERT_FALSE(source.isEmpty());
    // Stand-ins for results gone wrong: sound only, as .mp3 and as .avi.
    const QString sound = dir.path() + QStringLiteral("/sound.mp3");
    const QString soundAvi = dir.path() + QStringLiteral("/sound.avi");
    // Made with the real ffmpeg: -vn drops the video and libmp3lame encodes the sound, once into
    // .mp3 and once into .avi.
    for (const QString &path : {sound, soundAvi})
        ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                    {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", source,
                                     "-vn", "-c:a", "libmp3lame", path}),
                  0);

    struct Case
    {
        const char *what;
        QString body; // what the stand-in ffmpeg does; $last is the destination
        const char *reason;
    };
    const QList<Case> cases = {
        {"nothing written", QStringLiteral("exit 0"), "wrote no file"},
        {"an empty file", QStringLiteral(": > \"$last\"; exit 0"), "is empty"},
        {"not a media file", QStringLiteral("echo garbage > \"$last\"; exit 0"),
         "does not open as a media file"},
        {"another container", QStringLiteral("cp '%1' \"$last\"; exit 0").arg(sound),
         "opens as mp3, not as avi"},
        {"the video is missing", QStringLiteral("cp '%1' \"$last\"; exit 0").arg(soundAvi),
         "holds no video stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing), c.body);
        const QString dest = dir.path() + QStringLiteral("/out.avi");
        // Cleared each round, so a file left by the previous case cannot pass for this case's
        // result.
        QFile::remove(dest);
        const EncoderRun run = runEncoder({"-i", source, "-y", "-vcodec", "mpeg4", dest}, ffmpeg.env());
        // A result that fails the check gives status 1 and a stderr line with the reason.
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.reason))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("finished"));
    }
}

TEST(EncoderResultCheck, MissingStreamsAreCaught)
{
    QTemporaryDir dir;
    const QString withAudio = makeClip(dir.path(), QStringLiteral("av.flv"), QStringLiteral("1"), true);
    const QString silent = makeClip(dir.path(), QStringLiteral("v.flv"), QStringLiteral("1"), false);
    ASSERT_FALSE(withAudio.isEmpty());
    ASSERT_FALSE(silent.isEmpty());
    const QString videoOnlyAvi = dir.path() + QStringLiteral("/video-only.avi");
    // A video-only .avi, made from the silent clip by the real ffmpeg.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", silent, "-c:v",
                                 "mpeg4", videoOnlyAvi}),
              0);
    FakeFfmpeg ffmpeg(QString::fromLatin1(FullListing),
                      QStringLiteral("cp '%1' \"$last\"; exit 0").arg(videoOnlyAvi));

    // The source has sound, the result has none.
    const EncoderRun lostAudio =
        runEncoder({"-i", withAudio, "-y", "-vcodec", "mpeg4", dir.path() + "/a.avi"}, ffmpeg.env());
    // The check compares the result with the source: sound in the source but none in the result
    // fails with status 1.
    EXPECT_EQ(lostAudio.exitCode, 1);
    EXPECT_TRUE(lostAudio.err.contains("holds no audio stream although the source has one"))
        << lostAudio.err.toStdString();

    // A silent source: the same result is right.
    const EncoderRun fine =
        runEncoder({"-i", silent, "-y", "-vcodec", "mpeg4", dir.path() + "/b.avi"}, ffmpeg.env());
    EXPECT_EQ(fine.exitCode, 0) << fine.err.toStdString();
    // With a silent source the same file passes, and the run says "finished".
    EXPECT_TRUE(fine.err.contains("finished"));
}

// ---------------------------------------------------------------------------------------------
// Signals: ffmpeg never outlives the front end.

class EncoderSignals : public ::testing::Test
{
protected:
    // Starts the front end on a stand-in ffmpeg that notes its pid and sleeps.
    void startWith(const QString &body)
    {
        // The body must write its pid to "$here/pid", the same file m_pidFile names, or startWith
        // never returns.
        m_ffmpeg = std::make_unique<FakeFfmpeg>(QString::fromLatin1(FullListing), body);
        m_pidFile = m_ffmpeg->path(QStringLiteral("pid"));
        m_process.setProcessEnvironment(encoderEnvironment(m_ffmpeg->env()));
        m_process.start(encoderPath(), {"-i", "/t/a.flv", "-y", "-vcodec", "mpeg4", "/t/never.avi"});
        ASSERT_TRUE(m_process.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return QFileInfo(m_pidFile).size() > 0; }, 20000));
        QFile file(m_pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // toInt gives 0 for unreadable text, which the next assertion rejects.
        m_child = file.readAll().trimmed().toInt();
        ASSERT_GT(m_child, 0);
        // The child has to be alive before the test signals anything, or processGone afterwards
        // would prove nothing.
        ASSERT_FALSE(processGone(m_child));
    }

    // Runs even after a failed test, so a child left running is killed before the front end is.
    void TearDown() override
    {
        if (m_child > 0 && !processGone(m_child))
            ::kill(m_child, SIGKILL);
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    std::unique_ptr<FakeFfmpeg> m_ffmpeg;
    QString m_pidFile;
    QProcess m_process;
    // Stays -1 when startWith stops before reading the pid, so TearDown signals nothing.
    pid_t m_child = -1;
};

TEST_F(EncoderSignals, TerminationIsPassedOnToFfmpeg)
{
    // exec replaces the shell with sleep, so the pid from $$ is the very process that has to end.
    ASSERT_NO_FATAL_FAILURE(startWith(QStringLiteral("echo $$ > \"$here/pid\"; exec sleep 300")));
    // QProcess::terminate sends SIGTERM to the front end.
    m_process.terminate(); // SIGTERM
    ASSERT_TRUE(m_process.waitForFinished(20000));
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    // The front end exits normally with 128 + SIGTERM (143) after passing the signal on, rather
    // than dying by the signal.
    EXPECT_EQ(m_process.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(processGone(m_child));
    EXPECT_TRUE(QString::fromUtf8(m_process.readAllStandardError()).contains("stopped by signal 15"));
}

TEST_F(EncoderSignals, AnFfmpegThatIgnoresTerminationIsKilled)
{
    // trap '' makes the shell ignore TERM, INT and HUP. Ignored signals stay ignored across exec,
    // so sleep can only be ended by SIGKILL.
    ASSERT_NO_FATAL_FAILURE(
        startWith(QStringLiteral("trap '' TERM INT HUP; echo $$ > \"$here/pid\"; exec sleep 300")));
    m_process.terminate();
    // 30 s rather than 20 s, to leave time for the front end to escalate once SIGTERM has no
    // effect.
    ASSERT_TRUE(m_process.waitForFinished(30000));
    EXPECT_NE(m_process.exitCode(), 0);
    EXPECT_TRUE(processGone(m_child));
}

TEST_F(EncoderSignals, FfmpegDiesWithAKilledFrontEnd)
{
    ASSERT_NO_FATAL_FAILURE(
        startWith(QStringLiteral("trap '' TERM INT HUP; echo $$ > \"$here/pid\"; exec sleep 300")));
    // SIGKILL cannot be caught, so the front end passes nothing on, and the child's end comes from
    // its death signal.
    m_process.kill(); // SIGKILL: nothing can be passed on, the child goes by its death signal
    ASSERT_TRUE(m_process.waitForFinished(10000));
    // Polled because the child may end some time after the front end is gone.
    EXPECT_TRUE(QTest::qWaitFor([this] { return processGone(m_child); }, 20000));
}

TEST(EncoderSignalsRealFfmpeg, TerminationEndsARunningConversion)
{
    // A source that never delivers (a FIFO nobody writes to) keeps the real ffmpeg busy.
    QTemporaryDir dir;
    const QString fifo = dir.path() + QStringLiteral("/stalled.flv");
    // A FIFO with no writer: ffmpeg blocks opening or reading it, so the conversion stays running
    // until it is stopped.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess process;
    process.setProcessEnvironment(encoderEnvironment({}));
    process.start(encoderPath(), {"-i", fifo, "-y", "-vcodec", "mpeg4", dir.path() + "/out.avi"});
    ASSERT_TRUE(process.waitForStarted(10000));
    QList<pid_t> ffmpeg;
    // The conversion itself, not the listing of encoders before it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !(ffmpeg = descendantsOf(process.processId(), QStringLiteral("ffmpeg"), fifo)).isEmpty(); },
        20000));
    // Sent only once the conversion is found, so the signal reaches a running ffmpeg, not one
    // still starting.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_NE(process.exitCode(), 0);
    // Every matching descendant must be gone after the front end exits.
    for (pid_t pid : ffmpeg)
        EXPECT_TRUE(processGone(pid));
}

// ---------------------------------------------------------------------------------------------
// Output: small and steady whatever ffmpeg writes.

TEST(EncoderOutput, AFloodOfFfmpegErrorsIsRateLimited)
{
    // 20000 error lines at once, progress on its pipe, then a failure.
    FakeFfmpeg ffmpeg(
        QString::fromLatin1(FullListing),
        QStringLiteral("i=0; while [ $i -lt 20000 ]; do echo \"error line $i\"; i=$((i+1)); done >&2\n"
                       "printf 'out_time_us=1500000\\nprogress=continue\\n' >&3\n"
                       "echo 'the last word' >&2; exit 1"));
    QProcess process;
    process.setProcessEnvironment(encoderEnvironment(ffmpeg.env()));
    // Both channels on one pipe, so the size limit below covers everything the front end writes.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(encoderPath(), {"-i", "/t/a.flv", "-y", "-vcodec", "mpeg4", "/t/b.avi"});
    ASSERT_TRUE(process.waitForFinished(120000));
    // The output allowance grows with the run's length in seconds.
    const double seconds = clock.elapsed() / 1000.0;
    const QByteArray output = process.readAll();

    EXPECT_EQ(process.exitCode(), 1);
    // Far below what ffmpeg wrote (about 300 kB), and within about 500 bytes a second.
    EXPECT_LE(output.size(), 1000 + 500 * seconds) << output.size() << " bytes in " << seconds << " s";
    // The last line before the failure must survive the limit.
    EXPECT_TRUE(output.contains("ffmpeg: the last word")) << output.toStdString();
    // When lines are dropped, a note says so, so the user knows output was left out.
    EXPECT_TRUE(output.contains("more messages left out")) << output.toStdString();
    EXPECT_TRUE(output.contains("ffmpeg failed (exit status 1)"));
}

TEST(EncoderOutput, SteadyProgressWhileFfmpegWorks)
{
    // ffmpeg reports progress for about two seconds and keeps writing errors meanwhile.
    FakeFfmpeg ffmpeg(
        QString::fromLatin1(FullListing),
        QStringLiteral("i=0; while [ $i -lt 20 ]; do\n"
                       "  printf 'out_time_us=%s00000\\nprogress=continue\\n' $i >&3\n"
                       "  j=0; while [ $j -lt 200 ]; do echo \"warning $i $j\" >&2; j=$((j+1)); done\n"
                       "  sleep 0.1; i=$((i+1))\n"
                       "done\n"
                       "printf 'out_time_us=2000000\\nprogress=end\\n' >&3; exit 0"));
    QTemporaryDir dir;
    // A one-second source. Its probed duration is the total in the " of 00:00:01.xx" part of
    // progress lines.
    const QString clip = makeClip(dir.path(), QStringLiteral("clip.flv"), QStringLiteral("1"), true);
    ASSERT_FALSE(clip.isEmpty());
    QProcess process;
    process.setProcessEnvironment(encoderEnvironment(ffmpeg.env()));
    QElapsedTimer clock;
    clock.start();
    process.start(encoderPath(), {"-i", clip, "-y", "-vcodec", "mpeg4", dir.path() + "/never.avi"});
    ASSERT_TRUE(process.waitForFinished(120000));
    const double seconds = clock.elapsed() / 1000.0;
    // Read separately: stdout must hold progress lines only, while stderr holds warnings and the
    // failure.
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();

    // 20 steps of 200 warnings each are far more than the allowance, so most have to be dropped.
    EXPECT_LE(out.size() + err.size(), 1000 + 500 * seconds) << seconds << " s";
    // The stand-in wrote no file, so the run fails, but only after the progress was shown.
    EXPECT_EQ(process.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression progressLine(
        QStringLiteral("^cnvrtWin32: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d( of 00:00:01\\.\\d\\d)?$"));
    int withTotal = 0;
    for (const QString &line : lines) {
        EXPECT_TRUE(progressLine.match(line).hasMatch()) << line.toStdString();
        withTotal += line.contains(" of ") ? 1 : 0;
    }
    // About two seconds of progress must yield several lines, not one final one.
    EXPECT_GE(lines.size(), 3);
    EXPECT_GE(withTotal, 1); // the source's duration was learnt from the source itself
    // The last reported time is either the final 2000000 µs (02.00) or the last loop step, 1900000
    // µs (01.90).
    EXPECT_TRUE(out.contains("cnvrtWin32: 00:00:01.90") || out.contains("cnvrtWin32: 00:00:02.00"))
        << out.toStdString();
}

TEST(EncoderOutput, ARealConversionReportsItsProgressAndFinishes)
{
    QTemporaryDir dir;
    const QString clip = makeClip(dir.path(), QStringLiteral("clip.flv"), QStringLiteral("2"), true);
    ASSERT_FALSE(clip.isEmpty());
    const QString dest = dir.path() + QStringLiteral("/clip.avi");
    // -b 360 and -ab 64 are old-dialect rates in kbit/s, run through a real conversion of a
    // two-second clip.
    const EncoderRun run = runEncoder({"-i", clip, "-y", "-b", "360", "-vcodec", "mpeg4", "-ab", "64", dest});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The finished line goes to stderr and names the destination.
    EXPECT_TRUE(run.err.contains("cnvrtWin32: finished " + dest));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // The last stdout line is progress, at one or two seconds, of the probed two-second total.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^cnvrtWin32: 00:00:0[12]\\.\\d\\d of 00:00:02\\.\\d\\d$"))
                    .match(lines.last())
                    .hasMatch())
        << lines.last().toStdString();
    // The destination must exist and hold data.
    EXPECT_GT(QFileInfo(dest).size(), 0);
}

TEST(EncoderOutput, OnOnePipeTheLastLinesComeInOrder)
{
    // As the converter runs it: standard output and standard error on one pipe.
    QTemporaryDir dir;
    const QString clip = makeClip(dir.path(), QStringLiteral("clip.flv"), QStringLiteral("2"), true);
    ASSERT_FALSE(clip.isEmpty());
    const QString dest = dir.path() + QStringLiteral("/clip.avi");
    QProcess process;
    process.setProcessEnvironment(encoderEnvironment({}));
    // Merged, so the order of the last lines can be seen as a reader of one pipe would see it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(encoderPath(), {"-i", clip, "-y", "-vcodec", "mpeg4", dest});
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(process.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    // The progress line comes before the finished line, even though they are written to different
    // channels.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^cnvrtWin32: 00:00:0[12]\\.\\d\\d of 00:00:02\\.\\d\\d$"))
                    .match(lines[lines.size() - 2])
                    .hasMatch())
        << lines.join('\n').toStdString();
    // The finished line is the very last one, with nothing after it.
    EXPECT_EQ(lines.last(), "cnvrtWin32: finished " + dest);
}

} // namespace
