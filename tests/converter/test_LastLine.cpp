// The encoder's last line, kept from the bytes the polls read.
#include "converter/LastLine.h"

#include "platform/QStringPrinting.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// One parameterised case: a name that also becomes the test's name, the chunks fed in order as
// separate reads, and the text the last line must then hold.
struct LastLineCase
{
    const char *what;
    std::vector<QByteArray> reads; // as the polls read them, cut anywhere
    QString expected;
};

class LastLineTest : public ::testing::TestWithParam<LastLineCase>
{
};

TEST_P(LastLineTest, IsTheLastLineThatIsNotBlank)
{
    // Each read is fed with its own size, so a line cut between two reads only comes out right if
    // the pieces are joined across feed calls.
    converter::LastLine last;
    for (const QByteArray &read : GetParam().reads)
        last.feed(read.constData(), read.size());
    EXPECT_EQ(last.text(), GetParam().expected);
}

// The last two cases pin the cap: 5000 x's give exactly MaxLength of them, and 1400 y's fed in two
// reads with no line end still replace "the reason", cut to MaxLength.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastLineTest,
    ::testing::Values(
        LastLineCase {"nothing", {}, QString()},
        LastLineCase {"one line", {"cnvrtWin32: finished /d/a.avi\n"}, "cnvrtWin32: finished /d/a.avi"},
        LastLineCase {"cut between reads",
                      {"cnvrtWin32: 00:00:01.00\ncnvrtWin32: ffmpeg fa", "iled (exit status 1)\n"},
                      "cnvrtWin32: ffmpeg failed (exit status 1)"},
        LastLineCase {"blank lines after it", {"the reason\n\n  \r\n"}, "the reason"},
        LastLineCase {"no line end at the close", {"first\nthe reason"}, "the reason"},
        LastLineCase {"carriage returns end lines", {"00:01\r00:02\rthe reason\r"}, "the reason"},
        LastLineCase {
            "UTF-8", {"cnvrtWin32: /d/\xc3\xa9t\xc3\xa9.avi\n"}, QString::fromUtf8("cnvrtWin32: /d/été.avi")},
        LastLineCase {"a long line is cut",
                      {QByteArray(5000, 'x') + "\n"},
                      QString(converter::LastLine::MaxLength, QLatin1Char('x'))},
        LastLineCase {"a long line after it is cut, not dropped",
                      {"the reason\n", QByteArray(700, 'y'), QByteArray(700, 'y')},
                      QString(converter::LastLine::MaxLength, QLatin1Char('y'))}),
    [](const ::testing::TestParamInfo<LastLineCase> &info) {
        // Test names may hold only letters, digits and underscores, so "one line" becomes
        // "one_line" and "UTF-8" becomes "UTF_8"; the names must stay distinct after this.
        std::string name = info.param.what;
        for (char &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

} // namespace
