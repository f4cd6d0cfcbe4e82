// The encoder front end's checks, called directly: what ffmpeg's lines and progress say, what
// ffprobe says of the source and the result, and the temporary name the result is written under.

#include "encoder/FfmpegLog.h"
#include "encoder/MediaProbe.h"
#include "encoder/PendingOutput.h"
#include "encoder/Progress.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

TEST(EncoderFfmpegLog, WriteErrorsAreTakenEvenWithStatusZero)
{
    struct Case
    {
        std::vector<std::string> lines;
        // Compared through the "none" string at the EXPECT_EQ below, so an empty optional from
        // writeError matches a null here.
        const char *writeError; // null: none
        const char *reason;
    };
    // An empty log gives no write error and an empty reason. A single line that is not a write
    // failure becomes the reason unchanged.
    const Case cases[] = {
        {{}, nullptr, ""},
        {{"[flv @ 0x1] Packet mismatch 1 2 3"}, nullptr, "[flv @ 0x1] Packet mismatch 1 2 3"},
        {{"av_interleaved_write_frame(): No space left on device", "    Last message repeated 6 times",
          "Error writing trailer of /d/.a.wmv.k.part.wmv: No space left on device",
          "Error closing file /d/.a.wmv.k.part.wmv: No space left on device"},
         "av_interleaved_write_frame(): No space left on device",
         "Error closing file /d/a.wmv: No space left on device"},
        {{"Error writing trailer of /d/.a.wmv.k.part.wmv: Input/output error"},
         "Error writing trailer of /d/a.wmv: Input/output error",
         "Error writing trailer of /d/a.wmv: Input/output error"},
        {{"Error closing file /d/.a.wmv.k.part.wmv: Disk quota exceeded"},
         "Error closing file /d/a.wmv: Disk quota exceeded",
         "Error closing file /d/a.wmv: Disk quota exceeded"},
        // The reason, not the lines that only follow from it.
        {{"[rv20 @ 0x1] width and height must be a multiple of 4",
          "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0",
          "Conversion failed!"},
         nullptr,
         "[rv20 @ 0x1] width and height must be a multiple of 4"},
        {{"Conversion failed!"}, nullptr, "Conversion failed!"},
    };
    for (const Case &c : cases) {
        // front() would be undefined on the empty case, so that case is traced as "nothing".
        SCOPED_TRACE(c.lines.empty() ? std::string("nothing") : c.lines.front());
        FfmpegLog log;
        // Called before any line is fed. The expected texts, which carry /d/a.wmv, rely on every
        // fed line being rewritten.
        log.nameOutput("/d/.a.wmv.k.part.wmv", "/d/a.wmv");
        for (const std::string &line : c.lines)
            log.feed(line);
        // value_or turns a missing write error into "none", so both sides compare as strings.
        EXPECT_EQ(log.writeError().value_or("none"), c.writeError ? c.writeError : "none");
        EXPECT_EQ(log.reason(), c.reason);
    }
    FfmpegLog log;
    log.nameOutput("/d/.a.k.part", "/d/a");
    // feed returns the line as rewritten: both occurrences of the temporary path become the
    // destination.
    EXPECT_EQ(log.feed("/d/.a.k.part: Permission denied, /d/.a.k.part"), "/d/a: Permission denied, /d/a");
    // A 2000-character line comes back cut to exactly MaxLine characters.
    EXPECT_EQ(log.feed(std::string(2000, 'x')).size(), FfmpegLog::MaxLine);
}

// ffmpeg 7.1 names a file that does not open in one line and the reason in the next; 5.1 said both in
// one. The reason taken is the same: the file, then why.
TEST(EncoderFfmpegLog, AFileThatDoesNotOpenIsNamedWithItsReason)
{
    struct Case
    {
        std::vector<std::string> lines;
        const char *reason;
    };
    // In the split form, "Error opening input file X." supplies the name without its full stop,
    // and the last line supplies what follows its colon. Together they give "X: why". For the
    // output, the temporary name is replaced by the destination.
    const Case cases[] = {
        {{"/d/no such.flv: No such file or directory"}, "/d/no such.flv: No such file or directory"},
        {{"[in#0 @ 0x5] Error opening input: No such file or directory", "Error opening input file /d/no such.flv.",
          "Error opening input files: No such file or directory"},
         "/d/no such.flv: No such file or directory"},
        {{"[in#0 @ 0x5] Error opening input: Invalid data found when processing input",
          "Error opening input file /d/a.flv.", "Error opening input files: Invalid data found when processing input"},
         "/d/a.flv: Invalid data found when processing input"},
        // The result is named as the user knows it.
        {{"[out#0/avi @ 0x5] Error opening output /d/.a.wmv.k.part.wmv: Permission denied",
          "Error opening output file /d/.a.wmv.k.part.wmv.", "Error opening output files: Permission denied"},
         "/d/a.wmv: Permission denied"},
        // Without the line that names the file, the last line is all there is.
        {{"Error opening input files: No such file or directory"}, "Error opening input files: No such file or directory"},
    };
    for (const Case &c : cases) {
        // back() is defined because every case has at least one line.
        SCOPED_TRACE(c.lines.back());
        FfmpegLog log;
        log.nameOutput("/d/.a.wmv.k.part.wmv", "/d/a.wmv");
        for (const std::string &line : c.lines)
            log.feed(line);
        EXPECT_EQ(log.reason(), c.reason);
        // None of these open failures counts as a write error, not even the output that is denied.
        EXPECT_FALSE(log.writeError());
    }
}

// Only a change in total_size or out_time_us counts as an advance. frame=0, N/A, the negative time
// and progress=continue add nothing. total_size 48 adds one, out_time_us 200000 adds a second, and
// repeats of the same values add none. progress=end adds a third and sets ended.
TEST(EncoderProgress, OnlyMovingTimeOrSizeIsProgress)
{
    ProgressState progress;
    EXPECT_EQ(progress.advances(), 0u);
    for (const char *line : {"frame=0", "out_time_us=N/A", "out_time_us=-9223372036854775807",
                             "total_size=N/A", "progress=continue"})
        progress.feedProgressLine(line);
    EXPECT_EQ(progress.advances(), 0u);
    progress.feedProgressLine("total_size=48");
    EXPECT_EQ(progress.advances(), 1u);
    progress.feedProgressLine("out_time_us=200000");
    EXPECT_EQ(progress.advances(), 2u);
    // The same block again, and again: ffmpeg repeats itself while it hangs.
    for (int i = 0; i < 3; ++i) {
        progress.feedProgressLine("out_time_us=200000");
        progress.feedProgressLine("total_size=48");
        progress.feedProgressLine("progress=continue");
    }
    EXPECT_EQ(progress.advances(), 2u);
    // Microseconds become seconds: 200000 / 1e6 = 0.2.
    EXPECT_DOUBLE_EQ(progress.position(), 0.2);
    progress.feedProgressLine("progress=end");
    EXPECT_EQ(progress.advances(), 3u);
    EXPECT_TRUE(progress.ended());
}

// codec_type lines count the streams: one audio and two video. width and height come only from the
// first video, so the size is 426x240, not 32x32. Without rate lines, frameRate stays empty.
TEST(EncoderMediaProbe, ReadsDurationAndTheFirstVideosSize)
{
    const MediaProbe source = MediaProbe::parse("codec_type=audio\ncodec_type=video\nwidth=426\nheight=240\n"
                                                "codec_type=video\nwidth=32\nheight=32\nduration=1.050000\n",
                                                true);
    EXPECT_EQ(source.audioStreams, 1);
    EXPECT_EQ(source.videoStreams, 2);
    ASSERT_TRUE(source.videoSize);
    EXPECT_EQ(source.videoSize->text(), "426x240");
    ASSERT_TRUE(source.duration);
    EXPECT_DOUBLE_EQ(*source.duration, 1.05);

    EXPECT_FALSE(source.frameRate);

    // duration=N/A leaves duration empty. With no width or height, videoSize is empty. format_name
    // becomes a one-element list.
    const MediaProbe cut =
        MediaProbe::parse("codec_type=video\ncodec_type=audio\nformat_name=asf\nduration=N/A\n", true);
    EXPECT_FALSE(cut.duration);
    EXPECT_FALSE(cut.videoSize);
    EXPECT_EQ(cut.formatNames, std::vector<std::string> {"asf"});
}

// The frame rate as the frames show it (the average), the nominal one only where there is none.
TEST(EncoderMediaProbe, ReadsTheFirstVideosFrameRate)
{
    // avg_frame_rate wins over r_frame_rate (30000/1001). An avg of 0/0 falls back to r, and 25/1
    // prints as "25". An audio stream's rate is ignored, and only the first video's rate counts
    // (11, not 50). Both rates at 0/0 give no rate.
    const std::pair<const char *, const char *> cases[] = {
        {"codec_type=video\nr_frame_rate=60000/1001\navg_frame_rate=30000/1001\n", "30000/1001"},
        {"codec_type=video\nr_frame_rate=25/1\navg_frame_rate=0/0\n", "25"},
        {"codec_type=audio\navg_frame_rate=0/0\ncodec_type=video\navg_frame_rate=11/1\n"
         "codec_type=video\navg_frame_rate=50/1\n",
         "11"},
        {"codec_type=video\nr_frame_rate=0/0\navg_frame_rate=0/0\n", "none"},
    };
    for (const auto &[output, rate] : cases) {
        SCOPED_TRACE(output);
        const MediaProbe probe = MediaProbe::parse(output, true);
        EXPECT_EQ(probe.frameRate ? probe.frameRate->text() : "none", rate);
    }
}

// Each test starts with a non-empty file at the temporary name. The translation expects video from
// a source probed as avi.
class EncoderResultProblem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QFile file(QString::fromStdString(checked()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("some bytes");
        m_translation.probedAs = "avi";
        m_translation.expectVideo = true;
    }

    // The temporary name is in the form temporaryPathFor gives for /d/a.avi, but placed in the
    // test's own directory.
    std::string checked() const { return m_dir.path().toStdString() + "/.a.avi.k.part.avi"; }

    std::optional<std::string> problem(const std::string &result, const std::string &source,
                                       std::optional<double> converted = std::nullopt)
    {
        // The file on disk is checked(), while every message names /d/a.avi.
        return resultProblem(checked(), "/d/a.avi", MediaProbe::parse(result, true),
                             MediaProbe::parse(source, true), converted, m_translation);
    }

    QTemporaryDir m_dir;
    Translation m_translation;
};

// A result may fall short of its source: 1.8 s against 2.0 s passes, while 1.7 s fails. Any longer
// result passes. A missing duration fails when the source has one. Without a source duration, the
// converted time is the length expected. A converted time that equals the result (1.1 against a
// source of 3.05) passes. Sources of 0.2 s or less, or without a duration, are not checked.
// Messages show two decimals.
TEST_F(EncoderResultProblem, AResultAsLongAsItsSourceWithinItsRoundingIsWhole)
{
    // The result has video and audio and is format avi, matching the probedAs set up in the
    // fixture.
    const std::string streams = "codec_type=video\ncodec_type=audio\nformat_name=avi\n";
    struct Case
    {
        const char *result; // the result's duration
        const char *source;
        double converted; // how far ffmpeg said it got when it ended; negative: it said nothing
        const char *problem; // null: whole
    };
    const Case cases[] = {
        {"2.000000", "2.000000", -1, nullptr},
        {"1.800000", "2.000000", -1, nullptr}, // the last frame at 11 a second and an audio frame
        {"2.600000", "2.000000", 2.6, nullptr}, // longer is fine: priming, the encoders' delay
        {"1.700000", "2.000000", -1, "/d/a.avi lasts 1.70 s, not 2.00 s: it was not written to its end"},
        {"0.050000", "300.000000", -1, "/d/a.avi lasts 0.05 s, not 300.00 s: it was not written to its end"},
        {"N/A", "2.000000", -1, "/d/a.avi has no duration: it was not written to its end"},
        // Cut by a full disk after ffmpeg converted it all.
        {"N/A", "2.000000", 2.1, "/d/a.avi has no duration: it was not written to its end"},
        {"0.500000", "2.000000", 2.05, "/d/a.avi lasts 0.50 s, not 2.00 s: it was not written to its end"},
        {"0.500000", "N/A", 2.05, "/d/a.avi lasts 0.50 s, not 2.05 s: it was not written to its end"},
        // The sound of a source whose picture runs on: as long as what ffmpeg converted.
        {"1.100000", "3.050000", 1.1, nullptr},
        // Nothing to compare with: a source without a duration, or one too short to tell.
        {"N/A", "N/A", -1, nullptr},
        {"0.040000", "0.200000", -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.result) + " / " + c.source + " / " + std::to_string(c.converted));
        // The result gets the fixed streams and the case's duration. The source gets video, audio
        // and its own duration. A negative converted value becomes nullopt.
        const std::optional<std::string> found =
            problem(streams + "duration=" + c.result + "\n",
                    std::string("codec_type=video\ncodec_type=audio\nduration=") + c.source + "\n",
                    c.converted < 0 ? std::nullopt : std::optional<double>(c.converted));
        EXPECT_EQ(found.value_or("whole"), c.problem ? c.problem : "whole");
    }
}

// ffprobe's duration of an MPEG program stream falls short where its last pictures carry no time
// stamps; the video's frames, counted, are what the file holds.
TEST_F(EncoderResultProblem, CountedFramesTellWhereTheDurationWasReckonedShort)
{
    const std::string reckoned = "codec_type=video\nformat_name=avi\nduration=10.710700\n";
    const std::string source = "codec_type=video\nduration=11.960000\n";
    struct Case
    {
        const char *counted; // ffprobe's count of the video's packets and its rate
        const char *problem; // null: whole
    };
    const Case cases[] = {
        {"", "/d/a.avi lasts 10.71 s, not 11.96 s: it was not written to its end"},
        {"nb_read_packets=359\navg_frame_rate=30000/1001\n", nullptr},
        // A file cut short is short by its frames too.
        {"nb_read_packets=100\navg_frame_rate=30000/1001\n",
         "/d/a.avi lasts 10.71 s, not 11.96 s: it was not written to its end"},
        {"nb_read_packets=359\navg_frame_rate=0/0\n",
         "/d/a.avi lasts 10.71 s, not 11.96 s: it was not written to its end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.counted);
        // Only videoPackets and frameRate are copied from the counting probe, so the result keeps
        // its reckoned duration.
        MediaProbe result = MediaProbe::parse(reckoned, true);
        const MediaProbe counted = MediaProbe::parse(std::string("codec_type=video\n") + c.counted, true);
        result.videoPackets = counted.videoPackets;
        result.frameRate = counted.frameRate;
        const std::optional<std::string> found = resultProblem(checked(), "/d/a.avi", result,
                                                               MediaProbe::parse(source, true), std::nullopt, m_translation);
        EXPECT_EQ(found.value_or("whole"), c.problem ? c.problem : "whole");
    }
}

// With no file at the temporary name the message says none was written, and with an empty file it
// says the file is empty. Both messages name the destination.
TEST_F(EncoderResultProblem, TheFileCheckedIsTheOneWrittenAndTheReasonsNameTheDestination)
{
    ASSERT_TRUE(QFile::remove(QString::fromStdString(checked())));
    EXPECT_EQ(problem("", "").value_or(""), "ffmpeg reported success but wrote no file at /d/a.avi");
    QFile empty(QString::fromStdString(checked()));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_EQ(problem("", "").value_or(""), "ffmpeg reported success but /d/a.avi is empty");
}

// The name becomes "." + name + "." + key + ".part" + extension, in the same folder. The extension
// comes from the file name only: x.flv/clip has none. A leading dot is not an extension (.hidden).
// A relative name stays relative.
TEST(EncoderPendingOutput, ATemporaryNameBesideTheDestinationWithItsExtension)
{
    EXPECT_EQ(temporaryPathFor("/d/clip.wmv", "k3x9"), "/d/.clip.wmv.k3x9.part.wmv");
    EXPECT_EQ(temporaryPathFor("/d/x.flv/clip", "k3x9"), "/d/x.flv/.clip.k3x9.part");
    EXPECT_EQ(temporaryPathFor("clip.mov.part.mov", "k3x9"), ".clip.mov.part.mov.k3x9.part.mov");
    EXPECT_EQ(temporaryPathFor("/d/.hidden", "k3x9"), "/d/..hidden.k3x9.part");
}

class PendingOutputTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    std::string dest() const { return m_dir.path().toStdString() + "/clip.avi"; }
    static void write(const std::string &path, const QByteArray &contents)
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    static QByteArray read(const std::string &path)
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
    // QDir::Hidden is needed because every temporary name starts with a dot.
    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir m_dir;
};

// An earlier file is replaced only by commit(true). commit(false) fails and leaves "earlier" in
// place. Either way, discard leaves only clip.avi. Once the destination is gone, commit(false)
// succeeds.
TEST_F(PendingOutputTest, IsPutInPlaceOverAnEarlierFileOnlyWhenAsked)
{
    for (bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite);
        write(dest(), "earlier");
        PendingOutput output(dest());
        ASSERT_FALSE(output.path().empty());
        // rfind with position 0 matches only at the start, so this checks the prefix.
        EXPECT_EQ(output.path().rfind(m_dir.path().toStdString() + "/.clip.avi.", 0), 0u) << output.path();
        write(output.path(), "result");
        const posix::Result<void> committed = output.commit(overwrite);
        // commit fails exactly when overwrite is false, because an earlier file exists in both
        // rounds.
        EXPECT_EQ(!committed, !overwrite);
        EXPECT_EQ(read(dest()), overwrite ? QByteArray("result") : QByteArray("earlier"));
        output.discard();
        EXPECT_EQ(files(), QStringList {QStringLiteral("clip.avi")});
    }
    ASSERT_TRUE(QFile::remove(QString::fromStdString(dest())));
    PendingOutput output(dest());
    write(output.path(), "result");
    EXPECT_TRUE(output.commit(false));
    EXPECT_EQ(read(dest()), QByteArray("result"));
}

// Destroying a PendingOutput without a commit removes its written file. Destroying one that was
// never written leaves the folder empty as well.
TEST_F(PendingOutputTest, IsRemovedOnEveryOtherWayOut)
{
    {
        PendingOutput output(dest());
        write(output.path(), "partial");
        EXPECT_EQ(files().size(), 1);
    }
    EXPECT_TRUE(files().isEmpty());
    {
        PendingOutput never(dest()); // ffmpeg wrote nothing: nothing to remove, nothing goes wrong
    }
    EXPECT_TRUE(files().isEmpty());
}

} // namespace
