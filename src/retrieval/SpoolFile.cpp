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

QString writeFailure(int error)
{
    return QStringLiteral("Cannot store the download: %1").arg(systemReason(error));
}

QString readFailure(const QString &reason)
{
    return QStringLiteral("Cannot read the download back: %1").arg(reason);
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

SpoolFile::~SpoolFile()
{
    close();
}

bool SpoolFile::create(const QString &folder, QString *error)
{
    close();
    m_fd = openUnnamed(QFile::encodeName(folder));
    if (m_fd < 0) {
        *error = QStringLiteral("Cannot store the download: %1 (%2)").arg(systemReason(errno), folder);
        return false;
    }
    return true;
}

bool SpoolFile::append(const char *data, qint64 size, QString *error)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = writeFailure(written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool SpoolFile::rewind(QString *error)
{
    if (::lseek(m_fd, 0, SEEK_SET) < 0) {
        *error = readFailure(systemReason(errno));
        return false;
    }
    return true;
}

bool SpoolFile::readExactly(char *data, qint64 size, QString *error)
{
    while (size > 0) {
        const ssize_t got = ::read(m_fd, data, size_t(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *error = readFailure(got < 0 ? systemReason(errno)
                                         : QStringLiteral("it is shorter than what arrived"));
            return false;
        }
        data += got;
        size -= got;
    }
    return true;
}

void SpoolFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
