#include "PendingOutput.h"

#include "platform/DurableFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string uniquePart()
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof Letters - 2);
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += Letters[pick(random)];
    return text;
}

bool taken(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

} // namespace

std::string temporaryPathFor(const std::string &dest, std::string_view unique)
{
    const std::size_t slash = dest.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : dest.substr(0, slash + 1);
    const std::string name = dest.substr(folder.size());
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    return folder + "." + name + "." + std::string(unique) + ".part" + extension;
}

PendingOutput::PendingOutput(std::string dest)
    : m_dest(std::move(dest))
{
    // ffmpeg is told never to overwrite it, so a name taken meanwhile only fails the run.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = temporaryPathFor(m_dest, uniquePart());
        if (!taken(path)) {
            m_path = std::move(path);
            return;
        }
    }
}

posix::Result<void> PendingOutput::commit(bool overwrite)
{
    // ffmpeg wrote the result; its data reaches the disk before the result takes dest's name, and
    // the folder's new entry after it, so a crash right after never leaves dest without its data.
    if (const posix::Result<void> flushed = posix::flushDataOf(m_path); !flushed)
        return posix::Failure {"cannot put the result in place at " + m_dest + ": " + flushed.failure().text,
                               flushed.failure().code};
    posix::Result<void> placed = place(overwrite);
    if (placed)
        (void)posix::flushFolderOf(m_dest); // the result stands; at worst an earlier file comes back
    return placed;
}

posix::Result<void> PendingOutput::place(bool overwrite)
{
    if (overwrite) {
        if (std::rename(m_path.c_str(), m_dest.c_str()) != 0)
            return posix::systemFailure(errno, "cannot put the result in place at " + m_dest);
        m_committed = true;
        return {};
    }
    // Never over a file that appeared meanwhile: no replacing rename; a hard link where the file
    // system has no such rename.
    if (renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, m_dest.c_str(), RENAME_NOREPLACE) == 0) {
        m_committed = true;
        return {};
    }
    if (errno == EINVAL || errno == ENOSYS) {
        if (link(m_path.c_str(), m_dest.c_str()) == 0) {
            unlink(m_path.c_str());
            m_committed = true;
            return {};
        }
    }
    if (errno == EEXIST)
        return posix::Failure {m_dest + " exists and is not overwritten without -y; the result is not kept",
                               EEXIST};
    return posix::systemFailure(errno, "cannot put the result in place at " + m_dest);
}

posix::Result<void> PendingOutput::create()
{
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        const int error = errno;
        m_committed = true; // what is at the name now is not ours to remove
        return posix::systemFailure(error, "cannot make the temporary file " + m_path);
    }
    ::close(fd);
    return {};
}

void PendingOutput::discard()
{
    if (!m_committed && !m_path.empty())
        unlink(m_path.c_str());
    m_committed = true;
}
