// The encoder's command line as ConvertMedia builds it, and the arguments the encoder receives.
#include "converter/ConverterFixture.h"

#include <functional>

namespace {

// One parameterised case. assign applies setters to the converter and overWrite is passed to
// ConvertMedia. options ends in a blank, so it joins directly onto the destination's opening
// quote.
struct OptionCase
{
    const char *name;
    std::function<void(AVC &)> assign;
    bool overWrite;
    const char *options; // the expected option text between the source and the destination
};

class CommandLineTest : public ConverterFixture, public ::testing::WithParamInterface<OptionCase>
{
};

// The expected line is the encoder path, -i, the quoted source, the options and the quoted
// destination. For the wave preset it reads: path -i "src" -y -f wav -acodec pcm_s16le -ab 128 -ar
// 41000 -ac 2 "dst".
TEST_P(CommandLineTest, EmitsTheOptionsInTheFixedOrder)
{
    const OptionCase &c = GetParam();
    m_avc->SourceFile(source());
    m_avc->DestFile(destination());
    c.assign(*m_avc);
    m_avc->ConvertMedia(c.overWrite);

    const QString options = QString::fromUtf8(c.options);
    EXPECT_EQ(lastCommandLine(),
              encoderPath() + QStringLiteral(" -i \"") + source() + QStringLiteral("\" ") + options
                  + QLatin1Char('"') + destination() + QLatin1Char('"'));
    ASSERT_TRUE(waitForComplete());
    EXPECT_TRUE(errors().isEmpty()) << qPrintable(errors().join('\n'));
    // SkipEmptyParts drops the empty piece after the trailing blank. Splitting on blanks matches
    // the encoder receiving each unquoted option word as its own argument.
    EXPECT_EQ(recordedArguments(),
              QStringList({encoderPath(), QStringLiteral("-i"), source()})
                  + options.split(QLatin1Char(' '), Qt::SkipEmptyParts) + QStringList {destination()});
}

// The option order is fixed by the converter, not by the order of the setter calls. overWrite puts
// -y first, and empty values or false flags add nothing.
const OptionCase OptionCases[] = {
    {"PathsOnly", [](AVC &) {}, false, ""},
    {"PathsOnlyOverWrite", [](AVC &) {}, true, "-y "},
    {"ForceFormatAlone", [](AVC &a) { a.ForceFormat("wav"); }, true, "-y -f wav "},
    {"WavePresetInItsOwnOrder",
     [](AVC &a) {
         a.ForceFormat("wav");
         a.AudioCodec("pcm_s16le");
         a.AudioChannels("2");
         a.AudioBitrate("128");
         a.AudioSamples("41000");
     },
     true, "-y -f wav -acodec pcm_s16le -ab 128 -ar 41000 -ac 2 "},
    {"WavePresetReversed",
     [](AVC &a) {
         // The same settings in reverse order give the same line as the case above.
         a.AudioSamples("41000");
         a.AudioBitrate("128");
         a.AudioChannels("2");
         a.AudioCodec("pcm_s16le");
         a.ForceFormat("wav");
     },
     true, "-y -f wav -acodec pcm_s16le -ab 128 -ar 41000 -ac 2 "},
    {"BothFlags",
     [](AVC &a) {
         a.SameQuality(true);
         a.DeInterlace(true);
     },
     false, "-deinterlace -sameq "},
    {"FlagsSetBackToFalse",
     [](AVC &a) {
         // Setting the flags back to false removes them again.
         a.DeInterlace(true);
         a.SameQuality(true);
         a.DeInterlace(false);
         a.SameQuality(false);
     },
     false, ""},
    {"SettingAssignedEmptyText",
     [](AVC &a) {
         // Assigning empty text drops an option, even one that was given a value before.
         a.VideoCodec("mpeg4");
         a.VideoCodec("");
         a.AudioCodec("");
     },
     false, ""},
    {"LastAssignmentWins",
     [](AVC &a) {
         // The second value replaces the first rather than adding a second -b.
         a.VideoBitrate("100");
         a.VideoBitrate("200");
     },
     false, "-b 200 "},
    {"ValueWithABlankSplits", [](AVC &a) { a.VideoSize("320 240"); }, false, "-s 320 240 "},
    {"ValuesPassedAsTheyAre",
     [](AVC &a) {
         a.VideoFrameRate("29.97");
         a.VideoAspectRatio("4:3");
         a.VideoSize("176x144");
     },
     false, "-r 29.97 -s 176x144 -aspect 4:3 "},
    {"EverySettingInInterfaceOrder",
     [](AVC &a) {
         // Each value is its expected position in the line, so the output reads 1 to 20 in order.
         // Positions 14 and 15 are the two flags, -deinterlace and -sameq, which carry no value.
         a.RateControlBuffer("10");
         a.VideoBitrateTolerance("7");
         a.TargetFormat("9");
         a.GroupOfPictureSize("11");
         a.VideoQuantiserScale("12");
         a.MaxVideoBitrate("13");
         a.DeInterlace(true);
         a.SameQuality(true);
         a.VideoSize("3");
         a.VideoBitrate("1");
         a.VideoFrameRate("2");
         a.VideoCodec("4");
         a.VideoFourCCTag("5");
         a.VideoAspectRatio("6");
         a.ForceFormat("8");
         a.AudioBitrate("18");
         a.AudioCodec("16");
         a.AudioFourCCTag("17");
         a.AudioSamples("19");
         a.AudioChannels("20");
     },
     true,
     "-y -b 1 -r 2 -s 3 -vcodec 4 -vtag 5 -aspect 6 -bt 7 -f 8 -target 9 -bufsize 10 -g 11 -qscale 12 "
     "-maxrate 13 -deinterlace -sameq -acodec 16 -atag 17 -ab 18 -ar 19 -ac 20 "},
};

// gtest accepts only letters, digits and underscores in generated names, so each case name is
// written that way.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(OptionCases),
                         [](const ::testing::TestParamInfo<OptionCase> &info) { return info.param.name; });

class ValueQuoteTest : public ConverterFixture
{
};

// Values go unquoted, but a double quote inside one is escaped: a"b becomes a\"b. c\" becomes
// c\\\", because the backslash before the quote is doubled and the quote escaped. The encoder
// still receives a"b and c\", and it receives the destination with its blank as one argument.
TEST_F(ValueQuoteTest, AQuoteInAValueCannotOpenARegionThatSwallowsTheDestination)
{
    m_avc->SourceFile(source());
    m_avc->DestFile(m_app.downloads() + QStringLiteral("out put.wav"));
    m_avc->VideoCodec(QStringLiteral(R"(a"b)"));
    m_avc->AudioCodec(QStringLiteral(R"(c\")"));
    m_avc->ConvertMedia(false);
    EXPECT_EQ(lastCommandLine(),
              encoderPath() + QStringLiteral(" -i \"") + source()
                  + QStringLiteral(R"(" -vcodec a\"b -acodec c\\\" ")") + m_app.downloads()
                  + QStringLiteral("out put.wav\""));
    ASSERT_TRUE(waitForComplete());
    EXPECT_EQ(recordedArguments(),
              QStringList({encoderPath(), "-i", source(), "-vcodec", R"(a"b)", "-acodec", R"(c\")",
                           m_app.downloads() + QStringLiteral("out put.wav")}));
}

struct PathCase
{
    const char *name;
    const char *file; // the file name as it is
    const char *escaped; // as it stands between the double quotes of the command line
};

class PathTest : public ConverterFixture, public ::testing::WithParamInterface<PathCase>
{
};

// The file name, blanks and quotes included, sits between double quotes in the line. Source and
// destination must each reach the fake as one argument.
TEST_P(PathTest, EachPathReachesTheEncoderAsOneArgument)
{
    const PathCase &c = GetParam();
    const QString src = m_app.downloads() + QString::fromUtf8(c.file) + QStringLiteral(".flv");
    const QString dst = m_app.downloads() + QString::fromUtf8(c.file) + QStringLiteral(".mp3");
    m_avc->SourceFile(src);
    m_avc->DestFile(dst);
    m_avc->AudioCodec(QStringLiteral("mp3"));
    m_avc->ConvertMedia(true);

    const QString escaped = QString::fromUtf8(c.escaped);
    EXPECT_EQ(lastCommandLine(),
              encoderPath() + QStringLiteral(" -i \"") + m_app.downloads() + escaped
                  + QStringLiteral(".flv\" -y -acodec mp3 \"") + m_app.downloads() + escaped
                  + QStringLiteral(".mp3\""));
    ASSERT_TRUE(waitForComplete());
    EXPECT_EQ(recordedArguments(),
              QStringList({encoderPath(), QStringLiteral("-i"), src, QStringLiteral("-y"),
                           QStringLiteral("-acodec"), QStringLiteral("mp3"), dst}));
}

// Only backslashes that stand before a double quote are doubled. odd\\"name has two before the
// quote; they become four, then \" for the quote. back\slash\\x keeps its backslashes.
// OptionInjection's quotes are escaped, so its -f null -y stays inside one argument. The shell
// characters arrive as literal text.
const PathCase PathCases[] = {
    {"Blanks", "my  clip\tone", "my  clip\tone"},
    {"DoubleQuotes", R"(a "quoted" clip)", R"(a \"quoted\" clip)"},
    {"BackslashesBeforeAQuote", R"(odd\\"name)", R"(odd\\\\\"name)"},
    {"LoneBackslashes", R"(back\slash\\x)", R"(back\slash\\x)"},
    {"OptionInjection", R"(x" -f null -y "y)", R"(x\" -f null -y \"y)"},
    {"ShellCharacters", "$(touch x); `y` | z & w", "$(touch x); `y` | z & w"},
    {"NonAscii", "clip é 中", "clip é 中"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PathTest, ::testing::ValuesIn(PathCases),
                         [](const ::testing::TestParamInfo<PathCase> &info) { return info.param.name; });

// No OwnEncoderName lives in this test, so the encoder is installed under the plain name
// cnvrtWin32.dll for the converter to find.
TEST(CommandLineEnd, PathEndingInBackslashKeepsItsClosingQuote)
{
    TempAppFolder app;
    ASSERT_TRUE(fake::installAs(app.path() + QStringLiteral("/cnvrtWin32.dll")));
    const QString record = app.path() + QStringLiteral("/record");
    fake::ScopedEnv recordEnv("QUENDAL_FAKE_ENCODER_RECORD", QFile::encodeName(record));
    QTimer timer;
    AVC avc(&timer);
    QString line;
    bool complete = false;
    QObject::connect(&avc, &AVC::commandLineBuilt, [&](const QString &text) { line = text; });
    QObject::connect(&avc, &AVC::Complete, [&] { complete = true; });
    avc.SourceFile(app.downloads() + QStringLiteral("in\\"));
    avc.DestFile(app.downloads() + QStringLiteral("out\\\\"));
    avc.ConvertMedia(false);
    EXPECT_TRUE(
        line.endsWith(QStringLiteral("in\\\\\" \"") + app.downloads() + QStringLiteral("out\\\\\\\\\"")))
        << qPrintable(line);
    ASSERT_TRUE(QTest::qWaitFor([&] { return complete; }, 60000));
    EXPECT_EQ(
        fake::recordedArguments(record),
        QStringList({app.path() + QStringLiteral("/cnvrtWin32.dll"), QStringLiteral("-i"),
                     app.downloads() + QStringLiteral("in\\"), app.downloads() + QStringLiteral("out\\\\")}));
}

} // namespace
