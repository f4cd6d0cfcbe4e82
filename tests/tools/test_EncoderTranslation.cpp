// The encoder front end's pure parts, called directly: the reading of its command line and of its
// run options, and the translation for ffmpeg with the picture sizes the encoders take.

#include "encoder/FrontEnd.h"
#include "encoder/LegacyCommand.h"
#include "encoder/PictureSize.h"
#include "encoder/StreamLevels.h"
#include "encoder/VideoFilters.h"
#include "encoder/Translator.h"
#include "tools/EncoderProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

std::string joined(const Args &args)
{
    std::string text;
    for (const std::string &arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

bool holdsRun(const Args &haystack, const Args &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

LegacyCommand command(const Args &args)
{
    posix::Result<LegacyCommand> parsed = parseLegacyCommand(args);
    EXPECT_TRUE(parsed) << (parsed ? std::string() : parsed.failure().text);
    return parsed ? std::move(parsed).value() : LegacyCommand();
}

const EncoderCatalog &catalog()
{
    static const EncoderCatalog parsed = EncoderCatalog::parse(FullListing);
    return parsed;
}

TEST(EncoderCommandLine, SourceDestinationAndOptionsInTheirOrder)
{
    const LegacyCommand parsed =
        command({"-i", "/d/a b.flv", "-y", "-b", "360", "-deinterlace", "-threads", "2", "/d/a b.avi"});
    EXPECT_EQ(parsed.source, "/d/a b.flv");
    EXPECT_EQ(parsed.dest, "/d/a b.avi");
    EXPECT_TRUE(parsed.overwrite);
    ASSERT_EQ(parsed.options.size(), 4u);
    EXPECT_EQ(parsed.valueOf("-b"), "360");
    EXPECT_TRUE(parsed.has("-deinterlace"));
    EXPECT_FALSE(parsed.options[2].known); // "-threads" and "2" pass on as they are
    EXPECT_EQ(parsed.options[3].name, "2");
}

TEST(EncoderCommandLine, WhatCannotBeReadIsSaid)
{
    const std::pair<Args, const char *> cases[] = {
        {{"-y", "/d/b.avi"}, "no source given"},
        {{"-i", "/d/a.flv"}, "no destination given"},
        {{"-i", "/d/a.flv", "-b", "/d/b.avi"}, "option -b has no value"},
    };
    for (const auto &[args, reason] : cases) {
        SCOPED_TRACE(joined(args));
        const posix::Result<LegacyCommand> parsed = parseLegacyCommand(args);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.failure().text.find(reason), std::string::npos) << parsed.failure().text;
    }
}

TEST(EncoderRunOptions, PrintingOnlyTakesTheSwitchFirstNeverTheEnvironment)
{
    struct Case
    {
        Args args;
        const char *print;
        const char *stall;
        RunOptions::Print expected;
        long long stallMs;
        std::size_t argsLeft;
    };
    const Case cases[] = {
        {{"-i", "a", "b"}, nullptr, nullptr, RunOptions::Print::None, 60000, 3},
        {{"--print-command-only", "-i", "a", "b"}, nullptr, nullptr, RunOptions::Print::Only, 60000, 3},
        // The environment can ask to see the command, never to skip the conversion.
        {{"-i", "a", "b"}, "only", nullptr, RunOptions::Print::Print, 60000, 3},
        {{"-i", "a", "b"}, "1", nullptr, RunOptions::Print::Print, 60000, 3},
        {{"-i", "a", "b"}, "0", nullptr, RunOptions::Print::None, 60000, 3},
        // Only in the first place, where the converter always writes "-i".
        {{"-i", "--print-command-only", "b"}, nullptr, nullptr, RunOptions::Print::None, 60000, 3},
        {{"-i", "a", "b"}, nullptr, "1.5", RunOptions::Print::None, 1500, 3},
        {{"-i", "a", "b"}, nullptr, "0", RunOptions::Print::None, 60000, 3},
        {{"-i", "a", "b"}, nullptr, "-2", RunOptions::Print::None, 60000, 3},
        {{"-i", "a", "b"}, nullptr, "soon", RunOptions::Print::None, 60000, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args) + " / " + (c.print ? c.print : "-") + " / " + (c.stall ? c.stall : "-"));
        Args args = c.args;
        const RunOptions options = takeRunOptions(args, c.print, c.stall);
        EXPECT_EQ(options.print, c.expected);
        EXPECT_EQ(options.stallLimit.count(), c.stallMs);
        EXPECT_EQ(args.size(), c.argsLeft);
    }
}

TEST(EncoderPictureSize, TheNearestSizeTheEncoderTakes)
{
    struct Case
    {
        SizeRule rule;
        PictureSize asked;
        PictureSize expected;
    };
    const SizeRule fours {.widthMultiple = 4, .heightMultiple = 4};
    const SizeRule even {.widthMultiple = 2, .heightMultiple = 2};
    const SizeRule h263 {.onlySizes = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}}};
    const Case cases[] = {
        {fours, {320, 240}, {320, 240}}, // taken as it is
        {fours, {426, 240}, {428, 240}}, // 428x240 keeps 16:9 a little better than 424x240
        {fours, {400, 226}, {400, 228}},
        {fours, {402, 226}, {404, 228}}, // both sides move, the aspect ratio stays nearest
        {fours, {2, 3}, {4, 4}}, // never 0
        {even, {427, 241}, {428, 242}},
        {even, {427, 240}, {428, 240}},
        {{.widthMultiple = 2}, {427, 241}, {428, 241}},
        {{.widthMultiple = 16, .heightMultiple = 16}, {426, 240}, {432, 240}},
        {h263, {176, 144}, {176, 144}},
        {h263, {426, 240}, {352, 288}},
        {h263, {160, 120}, {176, 144}},
        {h263, {1920, 1080}, {1408, 1152}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked.text());
        EXPECT_EQ(nearestAcceptedSize(c.rule, c.asked).text(), c.expected.text());
        EXPECT_TRUE(c.rule.takes(nearestAcceptedSize(c.rule, c.asked)));
    }
    EXPECT_EQ(parsePictureSize("426x240"), (PictureSize {426, 240}));
    EXPECT_EQ(parsePictureSize("65536x2"), (PictureSize {65536, 2}));
    // Beyond the largest side no rounding is tried (where a multiple above it would overflow).
    for (const char *text : {"vga", "426x", "x240", "0x240", "426x240x1", "-426x240", "", "65537x240",
                             "2147483647x2"})
        EXPECT_FALSE(parsePictureSize(text)) << text;
}

struct SizeCase
{
    const char *what;
    Args options; // between "-i SOURCE -y" and DEST
    const char *dest;
    std::optional<PictureSize> source;
    Args present; // a run of arguments, or empty for no -s at all
    const char *note; // the line that says so, or null for none
    bool needsSourceSize;
};

class EncoderSizes : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(EncoderSizes, EveryVideoEncoderGetsASizeItTakes)
{
    const SizeCase &c = GetParam();
    Args args {"-i", "/d/a.flv", "-y"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.dest);
    const Translation translation = translateCommand(command(args), catalog(), c.source);
    if (c.present.empty())
        EXPECT_EQ(std::count(translation.args.begin(), translation.args.end(), "-s"), 0)
            << joined(translation.args);
    else
        EXPECT_TRUE(holdsRun(translation.args, c.present)) << joined(translation.args);
    EXPECT_EQ(std::count(translation.args.begin(), translation.args.end(), "-s"), c.present.empty() ? 0 : 1);
    const Args expectedNotes = c.note ? Args {c.note} : Args {};
    EXPECT_EQ(translation.notes, expectedNotes);
    EXPECT_EQ(translation.needsSourceSize, c.needsSourceSize);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderSizes,
    ::testing::Values(
        // RealVideo 2 takes multiples of 4: the source's 426x240 does not do.
        SizeCase {"rv20 keeps the source's size",
                  {"-vcodec", "rv20", "-deinterlace", "-sameq"},
                  "/d/a.rm",
                  PictureSize {426, 240},
                  {"-s", "428x240"},
                  "cnvrtWin32: rv20 cannot take the source's 426x240; using 428x240",
                  false},
        SizeCase {"a source size it takes",
                  {"-vcodec", "rv20"},
                  "/d/a.rm",
                  PictureSize {320, 240},
                  {},
                  nullptr,
                  false},
        // Not known yet: the front end probes the source and translates again.
        SizeCase {
            "the source's size not known", {"-vcodec", "rv20"}, "/d/a.rm", std::nullopt, {}, nullptr, true},
        SizeCase {"an asked size it cannot take",
                  {"-s", "400x226", "-vcodec", "rv20"},
                  "/d/a.rm",
                  std::nullopt,
                  {"-s", "400x228"},
                  "cnvrtWin32: rv20 cannot take 400x226; using 400x228",
                  false},
        SizeCase {"an asked size wins over the source's",
                  {"-s", "320x240", "-vcodec", "rv20"},
                  "/d/a.rm",
                  PictureSize {426, 240},
                  {"-s", "320x240"},
                  nullptr,
                  false},
        SizeCase {"x264 needs even sides",
                  {"-vcodec", "h264"},
                  "/d/a.mov",
                  PictureSize {427, 241},
                  {"-s", "428x242"},
                  "cnvrtWin32: libx264 cannot take the source's 427x241; using 428x242",
                  false},
        SizeCase {"x264 takes even awkward sizes",
                  {"-vcodec", "h264"},
                  "/d/a.mov",
                  PictureSize {400, 226},
                  {},
                  nullptr,
                  false},
        SizeCase {"H.263 has fixed sizes",
                  {"-s", "320x240", "-vcodec", "h263"},
                  "/d/a.3gp",
                  std::nullopt,
                  {"-s", "352x288"},
                  "cnvrtWin32: h263 cannot take 320x240; using 352x288",
                  false},
        SizeCase {"wmv2 needs an even width",
                  {"-vcodec", "wmv2"},
                  "/d/a.wmv",
                  PictureSize {427, 241},
                  {"-s", "428x241"},
                  "cnvrtWin32: wmv2 cannot take the source's 427x241; using 428x241",
                  false},
        // mpeg1video and mpeg4 take any size: nothing is asked of the source.
        SizeCase {"mpeg1video takes any size",
                  {"-vcodec", "mpeg1video"},
                  "/d/a.mpg",
                  std::nullopt,
                  {},
                  nullptr,
                  false},
        SizeCase {"mpeg4 takes any size",
                  {"-s", "427x241", "-vcodec", "mpeg4"},
                  "/d/a.avi",
                  std::nullopt,
                  {"-s", "427x241"},
                  nullptr,
                  false},
        // A container without video has no size to care for.
        SizeCase {"no video",
                  {"-s", "426x240", "-acodec", "mp3"},
                  "/d/a.mp3",
                  PictureSize {426, 240},
                  {},
                  "cnvrtWin32: .mp3 holds no video; the video settings are left out",
                  false},
        // A size name is ffmpeg's to read.
        SizeCase {"a size name",
                  {"-s", "qcif", "-vcodec", "rv20"},
                  "/d/a.rm",
                  std::nullopt,
                  {"-s", "qcif"},
                  nullptr,
                  false}),
    [](const ::testing::TestParamInfo<SizeCase> &info) {
        std::string name = info.param.what;
        for (char &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(EncoderTranslationOutput, TheResultIsWrittenUnderAnotherNameAndNeverOverAFile)
{
    for (bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite);
        Args args {"-i", "/d/a.flv"};
        if (overwrite)
            args.push_back("-y");
        args.insert(args.end(), {"-vcodec", "mpeg4", "/d/a.avi"});
        const Translation translation = translateCommand(command(args), catalog());
        ASSERT_LT(translation.overwriteArg, translation.args.size());
        EXPECT_EQ(translation.args[translation.overwriteArg], overwrite ? "-y" : "-n");
        EXPECT_EQ(translation.args.back(), "/d/a.avi");
        const Args written = translation.argsWritingTo("/d/.a.avi.x.part.avi");
        ASSERT_EQ(written.size(), translation.args.size());
        EXPECT_EQ(written.back(), "/d/.a.avi.x.part.avi");
        EXPECT_EQ(written[translation.overwriteArg], "-n");
        EXPECT_TRUE(std::equal(written.begin(), written.begin() + translation.overwriteArg,
                               translation.args.begin()));
        EXPECT_EQ(std::count(written.begin(), written.end(), "/d/a.avi"), 0);
    }
}

} // namespace

// A rate the encoder lacks becomes the nearest one it takes, however far off the asked value is.
TEST(EncoderSampleRate, TheNearestRateTheEncoderTakes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"44100", "44100"},
        {"41000", "44100"},
        {"7000", "8000"},
        {"99999999999999999999999", "48000"}, // beyond the range of a long
        {"-42777777777777777777777", "8000"},
        {"-9223372036854775808", "8000"},
        {"9223372036854775807", "48000"},
    };
    for (const auto &[asked, expected] : cases) {
        SCOPED_TRACE(asked);
        const Translation translation =
            translateCommand(command({"-i", "/d/a.flv", "-y", "-acodec", "mp3", "-ar", asked, "/d/a.mp3"}), catalog());
        EXPECT_TRUE(holdsRun(translation.args, {"-ar", expected})) << joined(translation.args);
        EXPECT_EQ(std::count(translation.args.begin(), translation.args.end(), "-ar"), 1);
    }
}

namespace {

std::optional<std::string> valueAfter(const Args &args, const std::string &option)
{
    const auto it = std::find(args.begin(), args.end(), option);
    if (it == args.end() || it + 1 == args.end())
        return std::nullopt;
    return *(it + 1);
}

Translation translated(const Args &options, const char *dest, const SourceFacts &source = {},
                       const EncoderCatalog &encoders = catalog())
{
    Args args {"-i", "/d/a.flv", "-y"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dest);
    return translateCommand(command(args), encoders, source);
}

TEST(EncoderFrameRate, PlainRatesAreRead)
{
    const std::pair<const char *, const char *> cases[] = {
        {"30000/1001", "30000/1001"}, {"29.97", "2997/100"}, {"11", "11"}, {".5", "5/10"}, {"25/1", "25"},
        {"0", "none"},   {"1001/0", "none"}, {"-5", "none"},  {"25/-1", "none"}, {"1e3", "none"},
        {"ntsc", "none"}, {"5000", "none"},  {"1.", "none"},  {"", "none"},      {"29.97,drawtext", "none"},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        const std::optional<FrameRate> rate = parseFrameRate(text);
        EXPECT_EQ(rate ? rate->text() : "none", expected);
    }
    EXPECT_EQ(parseFrameRate("30000/1001")->framesIn(10), 299);
    EXPECT_EQ(parseFrameRate("29.97")->framesIn(10), 299);
    EXPECT_EQ(parseFrameRate("11")->framesIn(10), 110);
    EXPECT_EQ(parseFrameRate("1/20")->framesIn(10), 1); // never none
}

struct KeyframeCase
{
    const char *what;
    Args options;
    const char *dest;
    SourceFacts source;
    const char *interval; // -g, or null for none
    bool needsSourceRate;
};

// A keyframe at least every ten seconds of the output's frame rate (five for wmv2), within the
// codec's own limit; the command's -g and x264's own interval are left as they are.
TEST(EncoderKeyframes, AtLeastEveryTenSecondsWithinTheCodecsLimit)
{
    const FrameRate pal {25, 1}, ntsc {30000, 1001};
    const KeyframeCase cases[] = {
        {"mpeg4 at 29.97", {"-r", "29.97", "-vcodec", "mpeg4"}, "/d/a.avi", {.frameRate = pal}, "299", false},
        {"xvid at the source's rate", {"-vcodec", "xvid"}, "/d/a.avi", {.frameRate = pal}, "250", false},
        {"h263 at 11", {"-r", "11", "-s", "176x144", "-vcodec", "h263"}, "/d/a.3gp", {.frameRate = pal}, "110", false},
        {"h263 within its 132 pictures",
         {"-r", "29.97", "-s", "176x144", "-vcodec", "h263"},
         "/d/a.3gp",
         {.frameRate = pal},
         "132",
         false},
        {"mpeg1video within its 132 pictures", {"-r", "29.97", "-vcodec", "mpeg1video"}, "/d/a.mpg", {.frameRate = pal},
         "132", false},
        {"wmv2 every 5 s at the source's rate", {"-vcodec", "wmv2"}, "/d/a.wmv", {.frameRate = ntsc}, "149", false},
        {"rv20", {"-vcodec", "rv20"}, "/d/a.rm", {.size = PictureSize {320, 240}, .frameRate = pal}, "132", false},
        {"the command's own", {"-vcodec", "mpeg4", "-g", "250"}, "/d/a.avi", {.frameRate = ntsc}, "250", false},
        {"x264 keeps its own", {"-vcodec", "h264"}, "/d/a.mov", {.frameRate = ntsc}, nullptr, false},
        {"no video", {"-vcodec", "mpeg4", "-r", "25"}, "/d/a.mp3", {}, nullptr, false},
        // Not known: reckoned from a low rate, and translated again once the source is probed.
        {"the source's rate not known", {"-vcodec", "mpeg4"}, "/d/a.avi", {}, "100", true},
    };
    for (const KeyframeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Translation translation = translated(c.options, c.dest, c.source);
        EXPECT_EQ(valueAfter(translation.args, "-g").value_or("none"), c.interval ? c.interval : "none")
            << joined(translation.args);
        EXPECT_LE(std::count(translation.args.begin(), translation.args.end(), "-g"), 1);
        EXPECT_EQ(translation.needsSourceRate, c.needsSourceRate);
    }
}

// libxvid at a bit rate gets a second keyframe a second in, coded once its one-pass rate control
// has left the coarse quantiser it starts at; at a fixed quantiser there is nothing to settle.
TEST(EncoderKeyframes, LibxvidAtABitRateAddsOneASecondIn)
{
    struct Case
    {
        Args options;
        const char *dest;
        const char *forced; // -force_key_frames, or null for none
    };
    const Case cases[] = {
        {{"-vcodec", "xvid", "-b", "216"}, "/d/a.avi", "1"},
        {{"-vcodec", "xvid", "-b", "512", "-g", "250"}, "/d/a.mp4", "1"},
        {{"-vcodec", "xvid", "-sameq"}, "/d/a.avi", nullptr},
        {{"-vcodec", "xvid", "-qscale", "4"}, "/d/a.avi", nullptr},
        {{"-vcodec", "mpeg4", "-b", "512"}, "/d/a.mp4", nullptr},
        {{"-vcodec", "wmv2", "-b", "1500"}, "/d/a.wmv", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.options) + " " + c.dest);
        const Translation translation = translated(c.options, c.dest, {.frameRate = FrameRate {30000, 1001}});
        EXPECT_EQ(valueAfter(translation.args, "-force_key_frames").value_or("none"), c.forced ? c.forced : "none")
            << joined(translation.args);
    }
}

// In AVI the FourCC is the one the codec name promises; other containers take none.
TEST(EncoderFourCC, AviGetsTheTagTheNamePromises)
{
    std::string listing = FullListing;
    const std::size_t xvidLine = listing.find(" V..... libxvid");
    listing.erase(xvidLine, listing.find('\n', xvidLine) - xvidLine + 1);
    const EncoderCatalog withoutXvid = EncoderCatalog::parse(listing);
    struct Case
    {
        const char *what;
        Args options;
        const char *dest;
        const EncoderCatalog &encoders;
        const char *tag; // null: none
    };
    const Case cases[] = {
        {"xvid", {"-vcodec", "xvid"}, "/d/a.avi", catalog(), "XVID"},
        {"xvid made by ffmpeg's mpeg4", {"-vcodec", "xvid"}, "/d/a.avi", withoutXvid, "XVID"},
        {"mpeg4", {"-vcodec", "mpeg4"}, "/d/a.avi", catalog(), "DIVX"},
        {"the container's own codec", {"-s", "320x240"}, "/d/a.avi", catalog(), "DIVX"},
        {"the command's own tag", {"-vcodec", "mpeg4", "-vtag", "FMP4"}, "/d/a.avi", catalog(), "FMP4"},
        {"mpeg4 in 3GPP2", {"-vcodec", "mpeg4"}, "/d/a.3g2", catalog(), nullptr},
        {"mpeg4 in an MPEG program stream", {"-vcodec", "mpeg4"}, "/d/a.mpg", catalog(), nullptr},
        {"x264 in AVI", {"-vcodec", "h264"}, "/d/a.avi", catalog(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Translation translation = translated(c.options, c.dest, {.frameRate = FrameRate {25, 1}}, c.encoders);
        EXPECT_EQ(valueAfter(translation.args, "-tag:v").value_or("none"), c.tag ? c.tag : "none")
            << joined(translation.args);
        EXPECT_LE(std::count(translation.args.begin(), translation.args.end(), "-tag:v"), 1);
    }
}

// No B-frames where the container keeps no picture times (AVI): with ffmpeg 7 they show a frame
// after their sound. mpeg4 and libxvid make none anyway (the devices' Simple Profile). x264 without
// them searches harder (8 reference frames on "slow"), which wins back what they gave; with them it
// runs at its default.
TEST(EncoderBFrames, NoneInAContainerThatDoesNotTimeThem)
{
    struct Case
    {
        Args options;
        const char *dest;
        const char *bFrames; // "none": no -bf
        const char *preset; // "none": no -preset
        const char *refs; // "none": no -refs
    };
    const Case cases[] = {
        {{"-vcodec", "h264", "-g", "250"}, "/d/a.avi", "0", "slow", "8"},
        {{"-vcodec", "h264"}, "/d/a.mov", "none", "none", "none"},
        {{"-vcodec", "h264"}, "/d/a.3gp", "none", "none", "none"},
        {{"-vcodec", "mpeg4"}, "/d/a.avi", "0", "none", "none"},
        {{"-vcodec", "mpeg4"}, "/d/a.mpg", "0", "none", "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.options) + " " + c.dest);
        const Translation translation = translated(c.options, c.dest, {.frameRate = FrameRate {25, 1}});
        EXPECT_EQ(valueAfter(translation.args, "-bf").value_or("none"), c.bFrames) << joined(translation.args);
        EXPECT_EQ(valueAfter(translation.args, "-preset").value_or("none"), c.preset) << joined(translation.args);
        EXPECT_EQ(valueAfter(translation.args, "-refs").value_or("none"), c.refs) << joined(translation.args);
        EXPECT_LE(std::count(translation.args.begin(), translation.args.end(), "-bf"), 1);
        EXPECT_LE(std::count(translation.args.begin(), translation.args.end(), "-preset"), 1);
    }
}

// The video filters (deinterlacer, frame rate, scaler) run in one thread; a conversion without a
// picture has none.
TEST(EncoderFilters, RunInOneThread)
{
    const std::pair<Args, const char *> cases[] = {
        {{"-vcodec", "mpeg4", "-deinterlace"}, "/d/a.avi"},
        {{"-vcodec", "h264", "-r", "11", "-s", "176x144"}, "/d/a.3gp"},
        {{"-acodec", "mp3"}, "/d/a.mp3"},
    };
    for (const auto &[options, dest] : cases) {
        SCOPED_TRACE(joined(options) + " " + dest);
        const Translation translation = translated(options, dest, {.frameRate = FrameRate {25, 1}});
        const bool filtered = valueAfter(translation.args, "-vf").has_value();
        EXPECT_EQ(filtered, std::string_view(dest) != "/d/a.mp3") << joined(translation.args);
        EXPECT_EQ(valueAfter(translation.args, "-filter_threads").value_or("none"), filtered ? "1" : "none")
            << joined(translation.args);
    }
}

// Trellis quantisation pays at a bit rate; at the fixed quantiser of "same quality" or a quantiser
// scale it costs wmv2 several times the time on a detailed picture, and is left out there. Where the
// muxer limits the frame size (RealMedia), "same quality" is a bit rate, and rv20 keeps it.
TEST(EncoderTuning, TrellisOnlyWhereABitRateRules)
{
    struct Case
    {
        Args options;
        const char *dest;
        bool trellis;
    };
    const Case cases[] = {
        {{"-vcodec", "wmv2", "-b", "1500"}, "/d/a.wmv", true},
        {{"-vcodec", "wmv2", "-sameq"}, "/d/a.wmv", false},
        {{"-vcodec", "wmv2", "-b", "1500", "-sameq"}, "/d/a.wmv", false},
        {{"-vcodec", "wmv2", "-qscale", "4"}, "/d/a.wmv", false},
        {{"-vcodec", "rv20", "-sameq"}, "/d/a.rm", true},
        {{"-vcodec", "mpeg4", "-sameq"}, "/d/a.avi", true},
        {{"-vcodec", "mpeg4", "-b", "512"}, "/d/a.mp4", true},
        {{"-vcodec", "xvid", "-b", "512"}, "/d/a.avi", true},
        {{"-vcodec", "h263", "-b", "120"}, "/d/a.3gp", true},
        {{"-vcodec", "mpeg1video", "-sameq"}, "/d/a.mpg", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.options) + " " + c.dest);
        const Translation translation = translated(c.options, c.dest, {.frameRate = FrameRate {25, 1}});
        EXPECT_EQ(holdsRun(translation.args, {"-trellis", "1"}), c.trellis) << joined(translation.args);
    }
}

// Every video conversion deinterlaces what the source marks as interlaced; a new frame rate is made
// by the fps filter from a picture of each field.
TEST(EncoderVideoFilters, DeinterlacingOfMarkedPicturesAndFrameRatesThatKeepTheirTime)
{
    const FrameRate pal {25, 1}, ntsc {30000, 1001};
    struct Case
    {
        Args options;
        std::optional<FrameRate> source;
        const char *filters; // null: none
        bool needsSourceRate;
    };
    const Case cases[] = {
        {{"-vcodec", "mpeg4"}, pal, "yadif=deint=interlaced", false},
        {{"-vcodec", "mpeg4", "-deinterlace", "-sameq"}, pal, "yadif=deint=interlaced", false},
        {{"-r", "11", "-vcodec", "h263", "-s", "176x144"}, pal, "yadif=mode=send_field:deint=interlaced,fps=11", false},
        {{"-r", "29.97", "-vcodec", "wmv2", "-deinterlace"}, pal,
         "yadif=mode=send_field:deint=interlaced,fps=30000/1001", false},
        // The source's own rate: nothing to change, each frame keeps its first field.
        {{"-r", "29.97", "-vcodec", "wmv2", "-deinterlace"}, ntsc, "yadif=deint=interlaced", false},
        {{"-r", "25", "-vcodec", "mpeg4"}, pal, "yadif=deint=interlaced", false},
        // Not known: changed as if it differed, and translated again once the source is probed.
        {{"-r", "29.97", "-vcodec", "wmv2"}, std::nullopt, "yadif=mode=send_field:deint=interlaced,fps=30000/1001",
         true},
        // A rate ffmpeg reads by name stays -r's alone: nothing but a plain rate enters the filters.
        {{"-r", "ntsc", "-vcodec", "mpeg4"}, pal, "yadif=deint=interlaced", false},
        {{"-r", "25,drawtext=text=x", "-vcodec", "mpeg4"}, pal, "yadif=deint=interlaced", false},
        {{"-vcodec", "copy", "-r", "30"}, pal, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.options) + " from " + (c.source ? c.source->text() : "an unknown rate"));
        const Translation translation = translated(c.options, "/d/a.avi", {.frameRate = c.source});
        // The deinterlacing and the rate come first; the picture's shape follows (below).
        const std::string chain = valueAfter(translation.args, "-vf").value_or("none");
        const std::string wanted = c.filters ? c.filters : "none";
        EXPECT_EQ(chain.substr(0, chain.find(",scale=")), wanted) << joined(translation.args);
        EXPECT_LE(std::count(translation.args.begin(), translation.args.end(), "-vf"), 1);
        EXPECT_EQ(translation.needsSourceRate, c.needsSourceRate);
    }
    const Translation sound = translated({"-r", "25", "-deinterlace", "-acodec", "mp3"}, "/d/a.mp3");
    EXPECT_EQ(std::count(sound.args.begin(), sound.args.end(), "-vf"), 0) << joined(sound.args);
}

// ffmpeg's RealMedia muxer refuses a frame of 64 KiB or more, which a fixed quantiser of 2 makes of
// a detailed picture: the same quantiser under a rate control whose buffer no frame outgrows.
TEST(EncoderFrameLimit, RealMediaFramesFitItsMuxer)
{
    for (const std::optional<FrameRate> &rate :
         {std::optional<FrameRate>(FrameRate {25, 1}), std::optional<FrameRate>(FrameRate {60000, 1001}),
          std::optional<FrameRate>()}) {
        SCOPED_TRACE(rate ? rate->text() : "rate not known");
        const Translation translation = translated({"-vcodec", "rv20", "-deinterlace", "-sameq"}, "/d/a.rm",
                                                   {.size = PictureSize {640, 360}, .frameRate = rate});
        EXPECT_FALSE(valueAfter(translation.args, "-q:v")) << joined(translation.args);
        const long long buffer = std::stoll(valueAfter(translation.args, "-bufsize").value_or("0"));
        const long long bitrate = std::stoll(valueAfter(translation.args, "-b:v").value_or("0"));
        EXPECT_GT(buffer, 400 * 1000);
        EXPECT_LT(buffer / 8, 64 * 1024);
        EXPECT_EQ(valueAfter(translation.args, "-maxrate"), valueAfter(translation.args, "-b:v"));
        // ffmpeg's own rule: the buffer holds at least one frame's share of the bit rate.
        const FrameRate assumed = rate.value_or(FrameRate {10, 1});
        EXPECT_LE(bitrate * assumed.denominator, buffer * assumed.numerator);
        EXPECT_GT(bitrate, 4 * 1000 * 1000); // far above what a quantiser of 2 spends on a typical video
    }
    // Where frames of any size go, the fixed quantiser stays.
    const Translation avi = translated({"-vcodec", "rv20", "-sameq"}, "/d/a.avi", {.frameRate = FrameRate {25, 1}});
    EXPECT_EQ(valueAfter(avi.args, "-q:v").value_or("none"), "2") << joined(avi.args);
    EXPECT_FALSE(valueAfter(avi.args, "-bufsize"));
}

TEST(EncoderTitle, TheSourcesNameIsTheVideosTitle)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/d/Downloads/My video.flv", "My video"},
        {"/d/Downloads/clip.flv.part.flv", "clip.flv.part"},
        {"/d/Downloads/Grüße \"Déjà vu\" l'été.flv", "Grüße \"Déjà vu\" l'été"},
        {"/d/no extension", "no extension"},
        {"/d/.hidden", ".hidden"},
        {"relative.flv", "relative"},
    };
    for (const auto &[source, title] : cases)
        EXPECT_EQ(titleFromSource(source), title) << source;
}

// The title, and the container's own settings (the ID3 version the iPODs read), go just before the
// output; a container without a place for a title gets none.
TEST(EncoderTitle, TheTitleAndTheMuxersSettingsComeBeforeTheOutput)
{
    struct Case
    {
        Args options;
        const char *dest;
        Args before; // the arguments right before the output
    };
    const Case cases[] = {
        {{"-acodec", "mp3"}, "/d/a.mp3", {"-id3v2_version", "3", "-metadata", "title=A \"b\" ü"}},
        {{"-vcodec", "mpeg4"}, "/d/a.avi", {"-metadata", "title=A \"b\" ü"}},
        {{"-vcodec", "rv20"}, "/d/a.rm", {"-metadata", "title=A \"b\" ü"}},
        {{"-vcodec", "h263"}, "/d/a.3gp", {"-metadata", "title=A \"b\" ü"}},
        {{"-vcodec", "wmv2"}, "/d/a.wmv", {"-metadata", "title=A \"b\" ü"}},
        {{"-acodec", "pcm_s16le"}, "/d/a.wav", {"-metadata", "title=A \"b\" ü"}},
        {{"-vcodec", "h264"}, "/d/a.mov", {"-metadata", "title=A \"b\" ü"}},
        {{"-vcodec", "mpeg1video"}, "/d/a.mpg", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        const Translation translation = translated(c.options, c.dest, {.size = PictureSize {176, 144}, .frameRate = FrameRate {25, 1}});
        for (const Args &args : {translation.argsTitled("A \"b\" ü"),
                                 translation.argsWritingTo("/d/.a.x.part", "A \"b\" ü")}) {
            ASSERT_GT(args.size(), c.before.size() + 1);
            EXPECT_EQ(Args(args.end() - 1 - c.before.size(), args.end() - 1), c.before) << joined(args);
            EXPECT_EQ(std::count(args.begin(), args.end(), "-metadata"), c.before.empty() ? 0 : 1);
        }
        EXPECT_EQ(translation.argsWritingTo("/d/.a.x.part", "t").back(), "/d/.a.x.part");
        EXPECT_EQ(translation.argsTitled("t").back(), c.dest);
        // No title known, none given.
        const Args untitled = translation.argsTitled("");
        EXPECT_EQ(std::count(untitled.begin(), untitled.end(), "-metadata"), 0);
    }
}

// Where the preset fixes a frame size, the picture is fitted inside it (the size the encoder takes)
// with square pixels; where it keeps the source's size, only a stated pixel aspect that is not square
// changes the width, to square pixels in a multiple the encoder takes.
TEST(EncoderPictureShape, FittedInAFixedFrameOrKeptAtItsDisplayAspect)
{
    struct Case
    {
        Args options;
        const char *dest;
        std::string shape; // what follows the deinterlacing in -vf
    };
    const std::string keptEven = ",scale=w='if(eq(sar,1),iw,max(2,2*round(iw*sar/2)))':h=ih,setsar=1";
    const Case cases[] = {
        {{"-s", "320x240", "-vcodec", "mpeg4"}, "/d/a.avi", "," + fittingFilters({320, 240})},
        {{"-s", "368x208", "-vcodec", "xvid"}, "/d/a.avi", "," + fittingFilters({368, 208})},
        // H.263 takes 352x288 for 320x240: the picture is fitted into the frame it gets, whose
        // pixels are 12:11 wide.
        {{"-s", "320x240", "-vcodec", "h263"}, "/d/a.3gp", "," + fittingFilters({352, 288}, 12, 11)},
        {{"-vcodec", "wmv2", "-sameq"}, "/d/a.wmv", keptEven},
        {{"-vcodec", "mpeg1video", "-sameq"}, "/d/a.mpg", keptEven},
        {{"-vcodec", "rv20", "-sameq"}, "/d/a.rm",
         ",scale=w='if(eq(sar,1),iw,max(4,4*round(iw*sar/4)))':h=ih,setsar=1"},
        // A size by name is ffmpeg's: its frame is not known here, the source's aspect is kept.
        {{"-s", "qcif", "-vcodec", "mpeg4"}, "/d/a.avi", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.options) + " to " + c.dest);
        const Translation translation =
            translated(c.options, c.dest, {.size = PictureSize {640, 360}, .frameRate = FrameRate {25, 1}});
        const std::string chain = valueAfter(translation.args, "-vf").value_or("");
        EXPECT_EQ(chain, "yadif=deint=interlaced" + c.shape);
    }
    // Both sides of the fitted picture even, the frame's pad black, the pixels square.
    const std::string fit = fittingFilters({320, 240});
    EXPECT_NE(fit.find("2*round(240*dar/2)"), std::string::npos) << fit;
    EXPECT_NE(fit.find("2*round(320/dar/2)"), std::string::npos) << fit;
    EXPECT_NE(fit.find("setsar=1,pad=320:240:(ow-iw)/2:(oh-ih)/2:black"), std::string::npos) << fit;
    // In 12:11 pixels a QCIF frame is 4:3: a 4:3 picture fills it, a wider one is fitted by its width.
    const std::string qcif = fittingFilters({176, 144}, 12, 11);
    EXPECT_NE(qcif.find("dar/(176*(12/11)/144)"), std::string::npos) << qcif;
    EXPECT_NE(qcif.find("2*round(176/(dar/(12/11))/2)"), std::string::npos) << qcif;
    EXPECT_NE(qcif.find("setsar=12/11,pad=176:144"), std::string::npos) << qcif;
}

// MPEG-4 video under .mpg is written as an MPEG transport stream, which names its codec (ffmpeg's
// program stream names none, and players take it for MPEG-1 or MPEG-2 video): with the AAC the
// command asks for. MPEG-1 video stays in a program stream.
TEST(EncoderMpegFiles, MpegFourVideoGoesIntoATransportStream)
{
    const Args iphone {"-s", "320x240", "-aspect", "4:3", "-b", "1200", "-vcodec", "mpeg4", "-acodec", "aac",
                       "-ac", "2", "-ab", "80", "-ar", "44100"};
    for (const char *dest : {"/d/a.mpg", "/d/a.MPEG"}) {
        SCOPED_TRACE(dest);
        const Translation t = translated(iphone, dest, {.frameRate = FrameRate {25, 1}});
        EXPECT_EQ(valueAfter(t.args, "-f").value_or(""), "mpegts") << joined(t.args);
        EXPECT_EQ(valueAfter(t.args, "-c:v").value_or(""), "mpeg4");
        EXPECT_EQ(valueAfter(t.args, "-c:a").value_or(""), "aac");
        EXPECT_EQ(valueAfter(t.args, "-b:a").value_or(""), "80k");
        EXPECT_EQ(t.probedAs, "mpegts");
        EXPECT_EQ(std::count(t.args.begin(), t.args.end(), "-f"), 1);
        ASSERT_FALSE(t.notes.empty());
        EXPECT_NE(t.notes.front().find("written as mpegts"), std::string::npos) << t.notes.front();
    }
    const Translation mpeg1 = translated({"-r", "29.97", "-vcodec", "mpeg1video", "-sameq", "-ac", "2"}, "/d/a.mpg",
                                         {.frameRate = FrameRate {25, 1}});
    EXPECT_EQ(valueAfter(mpeg1.args, "-f").value_or(""), "mpeg");
    EXPECT_EQ(valueAfter(mpeg1.args, "-c:a").value_or(""), "mp2");
    EXPECT_EQ(mpeg1.probedAs, "mpeg");
    // An asked -f that is not the transport stream is said to be left out.
    const Translation asked = translated({"-f", "mpeg", "-vcodec", "mpeg4"}, "/d/a.mpg", {.frameRate = FrameRate {25, 1}});
    EXPECT_EQ(valueAfter(asked.args, "-f").value_or(""), "mpegts");
    EXPECT_TRUE(std::any_of(asked.notes.begin(), asked.notes.end(),
                            [](const std::string &n) { return n.find("-f mpeg left out") != std::string::npos; }));
}

// RealMedia's header states whole frame rates: 29.97 becomes 30 and 23.976 24 by the fps filter (each
// picture keeps its time), the keyframe interval reckoned at it; whole rates stay as they are.
TEST(EncoderFrameRate, RealMediaGetsAWholeRateItsHeaderStates)
{
    struct Case
    {
        Args options;
        std::optional<FrameRate> source;
        const char *fps; // the fps filter's rate; null: none
        const char *rate; // -r; null: none
        bool needsSourceRate;
    };
    const Case cases[] = {
        {{"-vcodec", "rv20", "-sameq"}, FrameRate {30000, 1001}, "30", nullptr, false},
        {{"-vcodec", "rv20", "-sameq"}, FrameRate {24000, 1001}, "24", nullptr, false},
        {{"-vcodec", "rv20", "-sameq"}, FrameRate {25, 1}, nullptr, nullptr, false},
        {{"-vcodec", "rv20", "-sameq"}, std::nullopt, nullptr, nullptr, true},
        {{"-r", "29.97", "-vcodec", "rv20"}, FrameRate {25, 1}, "30", "30", false},
        {{"-r", "29.97", "-vcodec", "rv20"}, FrameRate {30, 1}, nullptr, "30", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.options) + " from " + (c.source ? c.source->text() : "an unknown rate"));
        const Translation t = translated(c.options, "/d/a.rm", {.size = PictureSize {320, 240}, .frameRate = c.source});
        const std::string chain = valueAfter(t.args, "-vf").value_or("");
        const std::size_t fps = chain.find("fps=");
        if (c.fps)
            EXPECT_EQ(chain.substr(fps + 4, chain.find(',', fps) - fps - 4), c.fps) << chain;
        else
            EXPECT_EQ(fps, std::string::npos) << chain;
        EXPECT_EQ(valueAfter(t.args, "-r").value_or("none"), c.rate ? c.rate : "none");
        EXPECT_EQ(t.needsSourceRate, c.needsSourceRate);
    }
    // 132 frames at most (RealVideo's drift limit), at 30 a second as much as at 29.97.
    const Translation ntsc = translated({"-vcodec", "rv20", "-sameq"}, "/d/a.rm", {.frameRate = FrameRate {30000, 1001}});
    EXPECT_EQ(valueAfter(ntsc.args, "-g").value_or(""), "132");
    // Other containers keep 29.97 exactly.
    const Translation avi = translated({"-r", "29.97", "-vcodec", "mpeg4"}, "/d/a.avi", {.frameRate = FrameRate {25, 1}});
    EXPECT_EQ(valueAfter(avi.args, "-r").value_or(""), "30000/1001");
}

// An MP3 encoder without -ab gets its default bit rate named, so that the muxer's Info frame states
// the stream's; an asked one is given once.
TEST(EncoderAudioBitrate, TheMpThreeDefaultIsNamed)
{
    const Translation ipod = translated({"-acodec", "mp3"}, "/d/a.mp3");
    EXPECT_EQ(valueAfter(ipod.args, "-b:a").value_or(""), "128k") << joined(ipod.args);
    const Translation asked = translated({"-acodec", "mp3", "-ab", "64"}, "/d/a.mp3");
    EXPECT_EQ(valueAfter(asked.args, "-b:a").value_or(""), "64k");
    EXPECT_EQ(std::count(asked.args.begin(), asked.args.end(), "-b:a"), 1);
    // In AVI too (the AVI presets without -ab), not for PCM.
    const Translation avi = translated({"-s", "320x240", "-vcodec", "xvid", "-sameq", "-ac", "2"}, "/d/a.avi",
                                       {.frameRate = FrameRate {25, 1}});
    EXPECT_EQ(valueAfter(avi.args, "-c:a").value_or(""), "libmp3lame");
    EXPECT_EQ(valueAfter(avi.args, "-b:a").value_or(""), "128k");
    const Translation wav = translated({"-acodec", "pcm_s16le"}, "/d/a.wav");
    EXPECT_FALSE(valueAfter(wav.args, "-b:a"));
}

// The MPEG-4 Simple Profile levels by frame size, macroblock rate and bit rate.
TEST(EncoderStreamLevels, MpegFourSimpleProfileLevels)
{
    struct Case
    {
        StreamDemand demand;
        std::optional<int> level;
    };
    const Case cases[] = {
        {{{176, 144}, {15, 1}, 64}, 1},
        {{{176, 144}, {11, 1}, 120}, 2}, // 3G2: 120 kbit/s is beyond level 1's 64
        {{{352, 288}, {30, 1}, 384}, 3},
        {{{320, 240}, {30000, 1001}, 512}, 4}, // iPOD Video
        {{{320, 240}, {30000, 1001}, 1500}, 4}, // Zune MPEG-4 Video
        {{{640, 480}, {30000, 1001}, 1200}, 4}, // iPOD Video2
        {{{320, 240}, {30000, 1001}, std::nullopt}, 5}, // a fixed quantiser: up to 8 Mbit/s
        {{{1280, 720}, {30, 1}, 12000}, 6},
        {{{1920, 1080}, {30, 1}, 8000}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.demand.size.text() + " at " + c.demand.rate.text());
        EXPECT_EQ(mpeg4SimpleLevel(c.demand), c.level);
    }
}

// Profile and level where the stream's decoder needs them: ffmpeg's mpeg4 Simple Profile at the
// level its size, rate and bit rate need (it writes level 1 by itself); H.264 in AVI at constrained
// Baseline up to 320x240 (the Zune), Main above it (the PSP); x264 elsewhere as it chooses.
TEST(EncoderStreamLevels, EachStreamStatesWhatItNeeds)
{
    struct Case
    {
        Args options;
        const char *dest;
        const char *profile; // null: none given
        const char *level;
    };
    const Case cases[] = {
        {{"-s", "176x144", "-r", "11", "-b", "120", "-bt", "60", "-vcodec", "mpeg4"}, "/d/a.3g2", "0", "2"},
        {{"-s", "320x240", "-r", "29.97", "-b", "1500", "-vcodec", "mpeg4"}, "/d/a.avi", "0", "4"},
        {{"-s", "320x240", "-r", "29.97", "-b", "360", "-vcodec", "mpeg4", "-sameq"}, "/d/a.avi", "0", "5"},
        {{"-s", "640x480", "-b", "1200", "-vcodec", "mpeg4"}, "/d/a.mpg", "0", "4"},
        {{"-s", "320x240", "-r", "29.97", "-b", "1500", "-vcodec", "h264", "-maxrate", "1500", "-bufsize", "128"},
         "/d/a.avi", "baseline", nullptr},
        {{"-s", "368x208", "-r", "29.97", "-b", "400", "-vcodec", "h264", "-maxrate", "1500", "-bufsize", "128"},
         "/d/a.avi", "main", nullptr},
        {{"-s", "320x240", "-vcodec", "h264", "-sameq"}, "/d/a.mov", nullptr, nullptr},
        {{"-s", "320x240", "-vcodec", "xvid", "-b", "512"}, "/d/a.avi", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.options) + " to " + c.dest);
        const Translation t = translated(c.options, c.dest, {.frameRate = FrameRate {25, 1}});
        EXPECT_EQ(valueAfter(t.args, "-profile:v").value_or("none"), c.profile ? c.profile : "none") << joined(t.args);
        EXPECT_EQ(valueAfter(t.args, "-level").value_or("none"), c.level ? c.level : "none");
    }
}

} // namespace
