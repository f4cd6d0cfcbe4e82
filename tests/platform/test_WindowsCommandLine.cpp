/*
 * Tests the helpers for the Windows command-line convention. splitCommandLine is checked against a
 * table of lines and the arguments they must give. quoteArgument, escapeForQuotes and
 * escapeUnquoted are checked against a table of values and their escaped forms. Two randomized
 * round trips then tie the helpers together: a line built from quoted arguments, or from unquoted
 * escaped values followed by one quoted path, must split back into exactly the values that built
 * it. Both generators use fixed seeds, so every run sees the same texts and a failure can be
 * repeated.
 */
#include "platform/WindowsCommandLine.h"

#include "platform/QStringPrinting.h"

#include <gtest/gtest.h>

#include <random>

using platform::escapeForQuotes;
using platform::escapeUnquoted;
using platform::quoteArgument;
using platform::splitCommandLine;

namespace {

// One splitting case: the raw command line and the list splitCommandLine must return, with the
// program as its first element.
struct SplitCase
{
    const char *line;
    QStringList expected;
};

class SplitTest : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitTest, GivesTheArgumentsOfTheConvention)
{
    const SplitCase &c = GetParam();
    // The line is streamed after the check so that a failing case names its input.
    EXPECT_EQ(splitCommandLine(QString::fromUtf8(c.line)), c.expected) << c.line;
}

// Some cases are worth tracing. An empty line gives one empty program argument, not an empty list.
// In p a\\\"b, the three backslashes before the quote become one backslash, and the third escapes
// the quote, giving a\"b. Four backslashes before a quote become two, and that quote then opens a
// region. Backslashes that are not before a quote are kept as they stand.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        SplitCase {"prog", {"prog"}}, SplitCase {"prog a b", {"prog", "a", "b"}},
        SplitCase {"prog  a\t b \t", {"prog", "a", "b"}},
        // The program: quoted up to the next quote, without escapes; unquoted up to the first blank.
        SplitCase {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
        SplitCase {R"(/opt/a\"b c)", {R"(/opt/a\"b)", "c"}}, SplitCase {R"("/a b"c d)", {"/a b", "c", "d"}},
        SplitCase {"", {""}}, SplitCase {R"( -i "x")", {"", "-i", "x"}},
        // Arguments: quotes, backslashes.
        SplitCase {R"(p "a b" c)", {"p", "a b", "c"}}, SplitCase {R"(p a\\b)", {"p", R"(a\\b)"}},
        SplitCase {R"(p a\\\"b)", {"p", R"(a\"b)"}}, SplitCase {R"(p a\\\\"b c")", {"p", R"(a\\b c)"}},
        SplitCase {R"(p "a\"b")", {"p", R"(a"b)"}}, SplitCase {R"(p "a\\")", {"p", R"(a\)"}},
        SplitCase {R"(p \)", {"p", R"(\)"}}, SplitCase {R"(p a"b c"d)", {"p", "ab cd"}},
        SplitCase {R"(p "open x)", {"p", "open x"}},
        // Two quotes inside a region: one quote, and the region ends.
        SplitCase {R"(p "a""b")", {"p", R"(a"b)"}}, SplitCase {R"(p "a""b c")", {"p", R"(a"b)", "c"}},
        SplitCase {R"(p """)", {"p", R"(")"}}, SplitCase {R"(p """" x")", {"p", R"(" x)"}},
        // Empty arguments.
        SplitCase {R"(p "")", {"p", ""}}, SplitCase {R"(p "" x)", {"p", "", "x"}},
        SplitCase {R"(p a""b)", {"p", "ab"}},
        // Nothing else is special: no shell sees the line.
        SplitCase {R"(p ; rm -rf $HOME `x` | y & z > w)",
                   {"p", ";", "rm", "-rf", "$HOME", "`x`", "|", "y", "&", "z", ">", "w"}}));

// One escaping case: the raw value, what quoteArgument must make of it, and what escapeUnquoted
// must make of it.
struct EscapeCase
{
    const char *value;
    const char *quoted;
    const char *unquoted;
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(EscapeTest, EscapesQuotesAndTheBackslashesBeforeThem)
{
    const EscapeCase &c = GetParam();
    const QString value = QString::fromUtf8(c.value);
    EXPECT_EQ(quoteArgument(value), QString::fromUtf8(c.quoted)) << c.value;
    // Checked for every case, so that quoteArgument and escapeForQuotes can never drift apart.
    EXPECT_EQ(QLatin1Char('"') + escapeForQuotes(value) + QLatin1Char('"'), quoteArgument(value));
    EXPECT_EQ(escapeUnquoted(value), QString::fromUtf8(c.unquoted)) << c.value;
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeTest,
                         ::testing::Values(EscapeCase {"abc", R"("abc")", "abc"},
                                           EscapeCase {"a b", R"("a b")", "a b"},
                                           EscapeCase {R"(a"b)", R"("a\"b")", R"(a\"b)"},
                                           EscapeCase {R"(a\"b)", R"("a\\\"b")", R"(a\\\"b)"},
                                           EscapeCase {R"(a\)", R"("a\\")", R"(a\)"},
                                           EscapeCase {R"(a\\)", R"("a\\\\")", R"(a\\)"},
                                           EscapeCase {R"(a\b)", R"("a\b")", R"(a\b)"},
                                           EscapeCase {R"(")", R"("\"")", R"(\")"},
                                           EscapeCase {"", R"("")", ""}));

// Random texts made of the characters that matter to the convention.
QString randomText(std::mt19937 &random, bool withBlanks)
{
    // The backslash and the quote each appear twice, so they come up more often. The last two
    // characters are a space and a tab, so leaving off the last two letters gives texts without
    // blanks.
    static const QString alphabet = QStringLiteral("aZ9\\\"\\\"-/.:é中") + QStringLiteral(" \t");
    const qsizetype letters = withBlanks ? alphabet.size() : alphabet.size() - 2;
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<qsizetype> pick(0, letters - 1);
    QString text;
    // A length is drawn from 0 to 12 inclusive, so empty texts are produced too.
    for (int n = length(random); n > 0; --n)
        text.append(alphabet.at(pick(random)));
    return text;
}

TEST(WindowsCommandLine, QuotedArgumentsComeBackUnchanged)
{
    std::mt19937 random(20240917);
    for (int round = 0; round < 5000; ++round) {
        QStringList args;
        // From one to five arguments, cycling with the round number.
        for (int n = 1 + round % 5; n > 0; --n)
            args.append(randomText(random, true));
        // The program path holds no blank and no quote, so the program rule takes it whole as the
        // first element.
        QString line = QStringLiteral("/opt/prog");
        for (const QString &arg : args)
            line += QLatin1Char(' ') + quoteArgument(arg);
        ASSERT_EQ(splitCommandLine(line), QStringList {QStringLiteral("/opt/prog")} + args)
            << qPrintable(line);
    }
}

TEST(WindowsCommandLine, UnquotedValuesStaySeparateArgumentsWhateverQuotesTheyHold)
{
    std::mt19937 random(77);
    for (int round = 0; round < 5000; ++round) {
        QStringList values;
        for (int n = 1 + round % 4; n > 0; --n) {
            QString value = randomText(random, false);
            // An empty unquoted value adds only a blank, which splitting skips, so it is replaced
            // by "x".
            values.append(value.isEmpty() ? QStringLiteral("x") : value);
        }
        // The path may hold blanks and is quoted. It shows that a quote inside an escaped unquoted
        // value never opens a region that swallows the arguments after it.
        const QString path = randomText(random, true);
        QString line = QStringLiteral("/opt/prog");
        for (const QString &value : values)
            line += QLatin1Char(' ') + escapeUnquoted(value);
        line += QLatin1Char(' ') + quoteArgument(path);
        ASSERT_EQ(splitCommandLine(line),
                  QStringList {QStringLiteral("/opt/prog")} + values + QStringList {path})
            << qPrintable(line);
    }
}

} // namespace
