// The rules the encoder puts in front of every reading of a download, and how it names what a run
// hit: a refused demuxer, a limit, a run of copied frames, a source too sparse for its duration.
#include "encoder/ChildLimits.h"
#include "encoder/InputRules.h"
#include "encoder/RunawayWatch.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using Args = std::vector<std::string>;

TEST(EncoderInputRules, TheWhitelistsComeJustBeforeTheInput)
{
    const Args ffmpeg = withRulesBeforeInput({"ffmpeg", "-hide_banner", "-i", "file:a.flv", "-y", "out.avi"},
                                             DownloadFormats);
    EXPECT_EQ(ffmpeg, (Args {"ffmpeg", "-hide_banner", "-format_whitelist", std::string(DownloadFormats),
                             "-protocol_whitelist", "file", "-i", "file:a.flv", "-y", "out.avi"}));
    const Args ffprobe = withRulesBeforeFile({"ffprobe", "-v", "error", "/d/a.flv"}, "avi");
    EXPECT_EQ(ffprobe, (Args {"ffprobe", "-v", "error", "-format_whitelist", "avi", "-protocol_whitelist", "file",
                              "/d/a.flv"}));
    // A program named "-i" is not taken for the input.
    EXPECT_EQ(withRulesBeforeInput({"-i", "x"}, "flv"), (Args {"-i", "x"}));
}

TEST(EncoderInputRules, NoDemuxerThatOpensOtherFilesIsOnTheList)
{
    for (const char *name : {"hls", "dash", "concat", "sdp", "rtsp", "image2", "tty", "mpjpeg", "data"}) {
        const std::string list = "," + std::string(DownloadFormats) + ",";
        EXPECT_EQ(list.find("," + std::string(name) + ","), std::string::npos) << name;
    }
}

TEST(EncoderInputRules, ARefusedFormatIsReadFromTheLogAndNamedInWords)
{
    struct Case
    {
        const char *line;
        const char *demuxer; // nullptr: none
    };
    const Case cases[] = {
        {"[hls @ 0x55d0c4c1e940] Format not on whitelist 'flv,mov'", "hls"},
        {"[concat @ 0x1] Format not on whitelist 'flv'", "concat"},
        {"file:a.flv: Invalid argument", nullptr},
        {"[flv @ 0x2] get_buffer() failed", nullptr},
        {"Format not on whitelist", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<std::string> refused = refusedFormatIn(c.line);
        EXPECT_EQ(refused.has_value(), c.demuxer != nullptr);
        if (c.demuxer && refused) {
            EXPECT_EQ(*refused, c.demuxer);
        }
    }
    EXPECT_EQ(refusalText("hls").rfind("The downloaded file is not a video (it is a playlist)", 0), 0u);
    EXPECT_EQ(refusalText("concat").rfind("The downloaded file is not a video (it is a list of other files)", 0), 0u);
    EXPECT_NE(refusalText("lrc").find("\"lrc\""), std::string::npos);
}

TEST(EncoderInputRules, FilesThatNameOthersAreKnownByTheirBeginning)
{
    QTemporaryDir dir;
    struct Case
    {
        QByteArray bytes;
        const char *demuxer; // nullptr: none
    };
    const Case cases[] = {
        {"#EXTM3U\n#EXTINF:10,\n/a.mp4\n", "hls"},
        {"\xEF\xBB\xBF  \n#EXTM3U\n", "hls"},
        {"ffconcat version 1.0\nfile 'a.flv'\n", "concat"},
        {"v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\n", "sdp"},
        {QByteArray("FLV\x01\x05\x00\x00\x00\x09", 9), nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        const QString path = dir.path() + QStringLiteral("/Title.flv");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        const std::optional<std::string> sniffed = sniffedFormat(path.toStdString());
        EXPECT_EQ(sniffed.value_or(""), c.demuxer ? c.demuxer : "");
    }
    EXPECT_FALSE(sniffedFormat(dir.path().toStdString() + "/missing.flv"));
    // A FIFO nobody writes to is not waited on.
    const std::string fifo = dir.path().toStdString() + "/stalled.flv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(sniffedFormat(fifo));
}

TEST(EncoderChildLimits, TheLimitHitIsNamed)
{
    const int xcpu = SIGXCPU, xfsz = SIGXFSZ;
    // A child killed by the signal, and bubblewrap passing it on as 128 + the signal.
    const int killedByCpu = xcpu, throughBubblewrap = (128 + xfsz) << 8, failed = 1 << 8;
    EXPECT_NE(limitHit(killedByCpu, false, "").value_or("").find("CPU time limit"), std::string::npos);
    EXPECT_NE(limitHit(throughBubblewrap, false, "").value_or("").find("file size limit (8 GiB)"), std::string::npos);
    EXPECT_EQ(limitHit(failed, true, "Error while decoding stream #0:0: Operation not permitted").value_or(""),
              "its memory bound (1 GiB)");
    EXPECT_EQ(limitHit(failed, true, "").value_or(""), "its memory bound (1 GiB)");
    EXPECT_EQ(limitHit(failed, false, "Cannot allocate memory").value_or(""), "its memory bound (1 GiB)");
    EXPECT_FALSE(limitHit(failed, false, "Invalid data found when processing input"));
    EXPECT_TRUE(saysOutOfMemory("[flv @ 0x560c] get_buffer() failed (-12 (nil))"));
    EXPECT_FALSE(saysOutOfMemory("[flv @ 0x560c] get_buffer() failed"));
}

TEST(EncoderRunawayWatch, CopiesThatAreNearlyAllTheOutputAreARunaway)
{
    struct Case
    {
        const char *what;
        long long frames, copies;
        bool runaway;
    };
    const Case cases[] = {
        {"a real video at half the output rate", 60000, 30000, false},
        {"a few frames stretched over hours", 20003, 20000, true},
        {"copies, but not yet many", 10003, 10000, false},
        {"many copies of a long video at a low rate", 400000, 300000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunawayWatch watch;
        watch.feed("frame=" + std::to_string(c.frames));
        watch.feed("dup_frames=" + std::to_string(c.copies));
        watch.feed("drop_frames=0");
        EXPECT_EQ(watch.ranAway(), c.runaway);
    }
}

TEST(EncoderSourceDensity, ASourceTooSparseForItsDurationIsTold)
{
    EXPECT_TRUE(SourceDensity::tooSparse(200000, 400044)); // a WAV at 1 Hz
    EXPECT_TRUE(SourceDensity::tooSparse(21600, 7932)); // three frames, 3 hours apart
    EXPECT_FALSE(SourceDensity::tooSparse(300, 20000)); // short: never
    EXPECT_FALSE(SourceDensity::tooSparse(3600, 3600 * 8000 / 8)); // an hour of 8 kbit/s sound
}

} // namespace
