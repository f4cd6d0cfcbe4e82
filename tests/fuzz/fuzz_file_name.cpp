// The video title to the download's file names: the eight replacements, the refusal of a NUL, the
// shortening at a character boundary to the folder's name limit, and the two paths. Whatever the
// title, the saved and the partial file are each one name directly inside the download folder: the
// file really is created there (openat on the folder, so a "/" in the name would fail) and removed.
//
// Input: a first byte, then the title: as UTF-8 when the byte is even (as a page gives it), as raw
// UTF-16 units otherwise (any text, lone surrogates included).

#include "FuzzTarget.h"

#include "platform/ApplicationFolder.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/VideoFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString Replaced = QStringLiteral("/\\*:?<>|");

// A temporary application folder with its Downloads folder, open for openat.
struct DownloadFolder
{
    QTemporaryDir application;
    int descriptor = -1;
    long nameLimit = 255;

    DownloadFolder()
    {
        FUZZ_CHECK(application.isValid());
        FUZZ_CHECK(QDir(application.path()).mkdir(QStringLiteral("Downloads")));
        platform::setApplicationFolder(application.path());
        descriptor =
            ::open(QFile::encodeName(platform::downloadFolder()).constData(), O_RDONLY | O_DIRECTORY);
        FUZZ_CHECK(descriptor >= 0);
        nameLimit = ::fpathconf(descriptor, _PC_NAME_MAX);
    }
};

QString titleOf(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || data[0] % 2 == 0)
        return QString::fromUtf8(reinterpret_cast<const char *>(data) + (size ? 1 : 0),
                                 qsizetype(size ? size - 1 : 0));
    QString title;
    for (std::size_t i = 1; i + 1 < size; i += 2)
        title.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
    return title;
}

// The saved or partial file's name in the folder: created, checked to be a plain file, removed.
void createdInFolder(const DownloadFolder &folder, const QString &path)
{
    FUZZ_CHECK(path.startsWith(platform::downloadFolder()));
    const QByteArray name = QFile::encodeName(path.mid(platform::downloadFolder().size()));
    FUZZ_CHECK(!name.isEmpty() && !name.contains('/') && name != "." && name != "..");
    FUZZ_CHECK(name.size() <= folder.nameLimit);
    const int file = ::openat(folder.descriptor, name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    FUZZ_CHECK(file >= 0);
    ::close(file);
    FUZZ_CHECK(::unlinkat(folder.descriptor, name.constData(), 0) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const DownloadFolder folder;
    const QString title = titleOf(data, size);

    const QString sanitized = Module1::sanitizeTitle(title);
    FUZZ_CHECK(sanitized.size() == title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        const bool replaced = Replaced.contains(title.at(i));
        FUZZ_CHECK(sanitized.at(i) == (replaced ? QChar(u' ') : title.at(i)));
    }

    QString fitted;
    try {
        fitted = Module1::fittedTitle(sanitized);
    } catch (const TransferError &) {
        FUZZ_CHECK(sanitized.contains(QChar(u'\0')));
        return 0;
    }
    FUZZ_CHECK(!sanitized.contains(QChar(u'\0')));
    FUZZ_CHECK(sanitized.startsWith(fitted));
    const QString partialSuffix = QStringLiteral(".flv.part");
    FUZZ_CHECK(QFile::encodeName(fitted + partialSuffix).size() <= folder.nameLimit);
    if (fitted.size() < sanitized.size()) {
        // Cut at a character boundary, and no sooner than the limit makes it.
        const QChar next = sanitized.at(fitted.size());
        FUZZ_CHECK(!(next.isLowSurrogate() && !fitted.isEmpty() && fitted.back().isHighSurrogate()));
        const qsizetype nextEnd = fitted.size()
            + (next.isHighSurrogate() && fitted.size() + 1 < sanitized.size()
                       && sanitized.at(fitted.size() + 1).isLowSurrogate()
                   ? 2
                   : 1);
        FUZZ_CHECK(QFile::encodeName(sanitized.left(nextEnd) + partialSuffix).size() > folder.nameLimit);
    }

    const QString video = Module1::videoFilePath(fitted);
    const QString partial = Module1::partialFilePath(fitted);
    FUZZ_CHECK(video == platform::downloadFolder() + fitted + QStringLiteral(".flv"));
    FUZZ_CHECK(partial == video + QStringLiteral(".part"));
    FUZZ_CHECK(QFileInfo(video).absolutePath() + QLatin1Char('/') == platform::downloadFolder());
    createdInFolder(folder, video);
    createdInFolder(folder, partial);
    return 0;
}
