#include "retrieval/VideoFileName.h"

#include "platform/ApplicationFolder.h"
#include "retrieval/HttpTransfer.h"

#include <QFile>

#include <unistd.h>

namespace Module1 {

namespace {
constexpr char16_t ReplacedCharacters[] = {u'/', u'\\', u'*', u':', u'?', u'<', u'>', u'|'};

long longestFileName(const QString &folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? limit : 255;
}
} // namespace

QString sanitizeTitle(const QString &title)
{
    QString name = title;
    for (const char16_t character : ReplacedCharacters)
        name.replace(QChar(character), QLatin1Char(' '));
    return name;
}

QString videoFilePath(const QString &sanitizedTitle)
{
    if (sanitizedTitle.contains(QChar(u'\0')))
        throw TransferError("The video's title holds a NUL character, which no file name can hold");
    const QString folder = platform::downloadFolder();
    const QString fileName = sanitizedTitle + QStringLiteral(".flv");
    const qsizetype length = QFile::encodeName(fileName).size();
    const long limit = longestFileName(folder);
    if (length > limit)
        throw TransferError("The video's title is too long for a file name (" + std::to_string(length)
                            + " bytes, at most " + std::to_string(limit) + ")");
    return folder + fileName;
}

} // namespace Module1
