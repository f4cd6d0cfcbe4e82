/*
 * Builds the download's file names. sanitizeTitle turns characters a name cannot hold into blanks.
 * fittedTitle cuts the result to the folder's name-length limit, counted in UTF-8 bytes. The path
 * functions add the download folder, ".flv" and, for the partial file, ".part".
 */
#include "retrieval/VideoFileName.h"

#include "platform/ApplicationFolder.h"
#include "retrieval/HttpTransfer.h"

#include <QFile>

#include <unistd.h>

namespace Module1 {

namespace {
constexpr char16_t ReplacedCharacters[] = {u'/', u'\\', u'*', u':', u'?', u'<', u'>', u'|'};
const QString VideoExtension = QStringLiteral(".flv");
const QString PartialSuffix = QStringLiteral(".part");

long longestFileName(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    // pathconf returns -1 when there is no limit or it cannot be told; 255 is used then.
    return limit > 0 ? limit : 255;
}

// Bytes of one character in a file name (UTF-8; a lone surrogate becomes U+FFFD).
int encodedLength(char32_t character)
{
    if (character < 0x80)
        return 1;
    if (character < 0x800)
        return 2;
    if (character < 0x10000)
        return 3;
    return 4;
}
} // namespace

QString sanitizeTitle(const QString &title)
{
    QString name = title;
    for (const char16_t character : ReplacedCharacters)
        name.replace(QChar(character), QLatin1Char(' '));
    return name;
}

QString fittedTitle(const QString &sanitizedTitle)
{
    if (sanitizedTitle.contains(QChar(u'\0')))
        throw TransferError("The video's title holds a NUL character, which no file name can hold");
    // The limit less the bytes of ".flv.part": with a limit of 255 the title may take 246 bytes.
    const qsizetype budget = longestFileName(platform::downloadFolder())
        - QFile::encodeName(VideoExtension + PartialSuffix).size();
    qsizetype used = 0;
    qsizetype end = 0; // in UTF-16 units
    while (end < sanitizedTitle.size()) {
        const QChar unit = sanitizedTitle.at(end);
        const bool pair = unit.isHighSurrogate() && end + 1 < sanitizedTitle.size()
            && sanitizedTitle.at(end + 1).isLowSurrogate();
        const char32_t character =
            pair ? QChar::surrogateToUcs4(unit, sanitizedTitle.at(end + 1)) : char32_t(unit.unicode());
        // A lone surrogate counts 3 bytes, the size of the U+FFFD it becomes; a valid pair counts
        // as one 4-byte character and moves on two units.
        const int bytes = unit.isSurrogate() && !pair ? 3 : encodedLength(character);
        // Stops at the first character that does not fit, so a surrogate pair is never split.
        if (used + bytes > budget)
            break;
        used += bytes;
        end += pair ? 2 : 1;
    }
    return sanitizedTitle.left(end);
}

QString videoFilePath(const QString &title)
{
    return platform::downloadFolder() + title + VideoExtension;
}

QString partialFilePath(const QString &title)
{
    return videoFilePath(title) + PartialSuffix;
}

} // namespace Module1
