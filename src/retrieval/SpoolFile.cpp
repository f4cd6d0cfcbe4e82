/*
 * Keeps a download's body in a file with no name in the given folder, reached only through one
 * descriptor. create must come first. append writes at the current offset, rewind and readExactly
 * read the body back from the start, and empty starts it again. release frees the room of a range
 * already used, and close drops the descriptor and with it the file. Each failure carries the
 * errno code and a message built from the system's reason.
 */
#include "retrieval/SpoolFile.h"

#include "platform/FailureText.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using platform::failure;
using platform::systemReason;

namespace {

// O_TMPFILE where the file system has it; else a named file that is unlinked at once.
int openUnnamed(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these three errors are taken as a missing O_TMPFILE and lead to a named file; any other
    // failure is returned with errno as set.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    QByteArray name = folder + "/.quendal-spool-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    // Unlinked at once, the file lives only as long as its descriptor.
    if (named >= 0)
        ::unlink(name.constData());
    return named;
}

} // namespace

posix::Result<void> SpoolFile::create(const QString &folder)
{
    m_fd.reset(openUnnamed(QFile::encodeName(folder)));
    if (!m_fd) {
        // errno is saved before the message is built, which may overwrite it.
        const int code = errno;
        return failure(QStringLiteral("Cannot store the download: %1 (%2)").arg(systemReason(code), folder),
                       code);
    }
    return {};
}

posix::Result<void> SpoolFile::append(const char *data, qint64 size)
{
    if (const posix::Result<void> written = posix::writeAll(m_fd.get(), data, size_t(size)); !written)
        return failure(
            QStringLiteral("Cannot store the download: %1").arg(systemReason(written.failure().code)),
            written.failure().code);
    return {};
}

posix::Result<void> SpoolFile::rewind()
{
    if (::lseek(m_fd.get(), 0, SEEK_SET) < 0) {
        const int code = errno;
        return failure(QStringLiteral("Cannot read the download back: %1").arg(systemReason(code)), code);
    }
    return {};
}

posix::Result<void> SpoolFile::empty()
{
    // ftruncate leaves the offset where it was; the seek back to zero keeps the next append from
    // starting past the end and leaving a gap.
    if (::ftruncate(m_fd.get(), 0) != 0 || ::lseek(m_fd.get(), 0, SEEK_SET) < 0) {
        const int code = errno;
        return failure(QStringLiteral("Cannot store the download: %1").arg(systemReason(code)), code);
    }
    return {};
}

posix::Result<void> SpoolFile::readExactly(char *data, qint64 size)
{
    if (const posix::Result<void> read = posix::readExactly(m_fd.get(), data, size_t(size)); !read) {
        const int code = read.failure().code;
        return failure(
            QStringLiteral("Cannot read the download back: %1")
                .arg(code == 0 ? QStringLiteral("it is shorter than what arrived") : systemReason(code)),
            code);
    }
    return {};
}

bool SpoolFile::release(qint64 first, qint64 last)
{
    if (last <= first)
        return true;
    // KEEP_SIZE keeps the length, so the offsets of later bytes stay valid: release(0, 4096) frees
    // the first 4096 bytes while the file's size stays the same.
    return ::fallocate(m_fd.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(first), off_t(last - first))
        == 0;
}

std::optional<qint64> SpoolFile::freeSpace(const QString &folder)
{
    struct statvfs facts {};
    if (::statvfs(QFile::encodeName(folder).constData(), &facts) != 0)
        return std::nullopt;
    // Blocks free to unprivileged writers times the fragment size, multiplied in 64 bits.
    return qint64(facts.f_bavail) * qint64(facts.f_frsize);
}

void SpoolFile::close()
{
    m_fd.reset();
}
