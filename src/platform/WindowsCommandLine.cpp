/*
 * Quotes and splits command lines by backslash-and-quote rules. Backslashes are literal except in
 * a run that ends at a double quote. In such a run each pair gives one backslash, and an odd last
 * one makes the quote literal. splitCommandLine reads the output of quoteArgument back as one
 * argument equal to its input. The first word, the program, is read with no escapes.
 */
#include "platform/WindowsCommandLine.h"

namespace platform {
namespace {

const QChar Quote = QLatin1Char('"');
const QChar Backslash = QLatin1Char('\\');

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Escapes the double quotes of value; trailing backslashes are doubled when a closing quote follows.
QString escapeQuotes(const QString &value, bool closingQuoteFollows)
{
    QString out;
    out.reserve(value.size() + 8);
    qsizetype backslashes = 0;
    for (QChar c : value) {
        if (c == Backslash) {
            ++backslashes;
            continue;
        }
        // For the value a\"b the quote gets 2*1+1 backslashes, giving a\\\"b, which the splitter
        // reads back as a\"b.
        if (c == Quote)
            out.append(QString(backslashes * 2 + 1, Backslash));
        else
            out.append(QString(backslashes, Backslash));
        out.append(c);
        backslashes = 0;
    }
    out.append(QString(closingQuoteFollows ? backslashes * 2 : backslashes, Backslash));
    return out;
}

} // namespace

QString escapeForQuotes(const QString &value)
{
    return escapeQuotes(value, true);
}

QString quoteArgument(const QString &value)
{
    return Quote + escapeForQuotes(value) + Quote;
}

QString escapeUnquoted(const QString &value)
{
    return escapeQuotes(value, false);
}

QStringList splitCommandLine(const QString &commandLine)
{
    const qsizetype n = commandLine.size();
    qsizetype i = 0;
    QStringList args;

    // The program: no escapes at all.
    QString program;
    // An unclosed quote takes the program to the end of the line.
    if (n > 0 && commandLine[0] == Quote) {
        for (i = 1; i < n && commandLine[i] != Quote; ++i)
            program.append(commandLine[i]);
        if (i < n)
            ++i; // the closing quote
    } else {
        for (; i < n && !isBlank(commandLine[i]); ++i)
            program.append(commandLine[i]);
    }
    args.append(program);

    auto skipBlanks = [&] {
        while (i < n && isBlank(commandLine[i]))
            ++i;
    };

    skipBlanks();
    while (i < n) {
        QString arg;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(commandLine[i]))) {
            const QChar c = commandLine[i];
            if (c == Backslash) {
                qsizetype run = 0;
                while (i < n && commandLine[i] == Backslash) {
                    ++run;
                    ++i;
                }
                // A run of three before a quote gives one backslash and a literal quote. A run of
                // two gives one backslash and leaves the quote unconsumed.
                if (i < n && commandLine[i] == Quote) {
                    arg.append(QString(run / 2, Backslash));
                    if (run % 2 == 1) {
                        arg.append(Quote); // escaped: a literal quote
                        ++i;
                    } // else the quote is handled as a region mark on the next round
                } else {
                    arg.append(QString(run, Backslash));
                }
            } else if (c == Quote) {
                ++i;
                if (quoted && i < n && commandLine[i] == Quote) {
                    arg.append(Quote); // "" inside a region: one quote, and the region ends
                    ++i;
                    quoted = false;
                } else {
                    quoted = !quoted;
                }
            } else {
                arg.append(c);
                ++i;
            }
        }
        // A lone "" between blanks ends here as an empty argument, which is still appended.
        args.append(arg);
        skipBlanks();
    }
    // An empty command line gives one empty program entry.
    return args;
}

} // namespace platform
