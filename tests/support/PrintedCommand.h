#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Reads back the ffmpeg command that the encoder front end prints when it is started with
// --print-command-only (or QUENDAL_ENCODER_PRINT_COMMAND is set): one line "cnvrtWin32: ffmpeg
// command: ..." whose words are shell-quoted ('...' or \x). Used by the encoder's tests and by its
// benchmark.

inline QStringList shellWords(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('\''))
                quoted = false;
            else
                word += c;
        } else if (c == QLatin1Char('\'')) {
            quoted = inWord = true;
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == QLatin1Char(' ')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

// The printed ffmpeg command in the front end's output, program first; empty when none was printed.
inline QStringList printedFfmpegCommandIn(const QString &output)
{
    const QString marker = QStringLiteral("cnvrtWin32: ffmpeg command: ");
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(marker))
            return shellWords(line.mid(marker.size()));
    }
    return {};
}

// The ffmpeg command the front end (frontEnd's first word) prints for the rest of frontEnd, or
// nothing.
inline QStringList printedFfmpegCommand(QStringList frontEnd)
{
    QProcess print;
    const QString program = frontEnd.takeFirst();
    frontEnd.prepend(QStringLiteral("--print-command-only"));
    print.start(program, frontEnd);
    print.waitForFinished(60000);
    return printedFfmpegCommandIn(QString::fromUtf8(print.readAllStandardOutput()));
}
