#include "retrieval/SpoolFile.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// O_TMPFILE where the file system has it; else a named file that is unlinked at once.
int openUnnamed(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    QByteArray name = folder + "/.quendal-spool-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.constData());
    return named;
}

} // namespace

bool SpoolFile::create(const QString &folder, QString *error)
{
    m_fd.reset(openUnnamed(QFile::encodeName(folder)));
    if (!m_fd) {
        *error = QStringLiteral("Cannot store the download: %1 (%2)").arg(systemReason(errno), folder);
        return false;
    }
    return true;
}

bool SpoolFile::append(const char *data, qint64 size, QString *error)
{
    if (const posix::Result<void> written = posix::writeAll(m_fd.get(), data, size_t(size)); !written) {
        *error = QStringLiteral("Cannot store the download: %1").arg(systemReason(written.failure().code));
        return false;
    }
    return true;
}

bool SpoolFile::rewind(QString *error)
{
    if (::lseek(m_fd.get(), 0, SEEK_SET) < 0) {
        *error = QStringLiteral("Cannot read the download back: %1").arg(systemReason(errno));
        return false;
    }
    return true;
}

bool SpoolFile::readExactly(char *data, qint64 size, QString *error)
{
    if (const posix::Result<void> read = posix::readExactly(m_fd.get(), data, size_t(size)); !read) {
        const int failure = read.failure().code;
        *error = QStringLiteral("Cannot read the download back: %1")
                     .arg(failure == 0 ? QStringLiteral("it is shorter than what arrived")
                                       : systemReason(failure));
        return false;
    }
    return true;
}

void SpoolFile::close()
{
    m_fd.reset();
}
