#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// The command-line convention of the encoder's home platform: one text holds the program and its
// arguments, and the program splits it back into an argument list. Blanks (space, tab) separate
// arguments outside double quotes; 2n backslashes before a double quote give n backslashes and the
// quote opens or closes a quoted region; 2n+1 backslashes before a double quote give n backslashes
// and a literal quote; backslashes anywhere else are literal; inside a quoted region two double
// quotes give one literal quote and end the region. The first token, the program, is read without
// escapes: up to the next double quote when it starts with one, otherwise up to the first blank.

// The text to put between two double quotes so that the quoted region stands for exactly value:
// a double quote becomes \" with the backslashes in front of it doubled, and the backslashes at the
// end are doubled because the closing quote follows them.
QString escapeForQuotes(const QString &value);

// value between double quotes, escaped: always exactly one argument.
QString quoteArgument(const QString &value);

// value for use outside quotes: only the double quotes (and the backslashes right before them) are
// escaped, so a quote in it cannot open a region that swallows what follows; blanks still split it.
QString escapeUnquoted(const QString &value);

// Splits a command line into the program (first element) and its arguments.
QStringList splitCommandLine(const QString &commandLine);

} // namespace platform
