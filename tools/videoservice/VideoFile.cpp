/*
 * Opens a video file read-only, checks that it is a regular file and records its device, inode,
 * size and modification time from that one fstat as its version; the version stays fixed for the
 * object's life, and later reads and descriptor copies go through the same open descriptor.
 */
#include "VideoFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace videoservice {

posix::Result<VideoFile> VideoFile::open(const std::filesystem::path &path)
{
    posix::Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor)
        return posix::systemFailure(errno, "cannot open " + path.string());
    struct stat status
    {
    };
    if (::fstat(descriptor.get(), &status) != 0)
        return posix::systemFailure(errno, "cannot read " + path.string());
    if (!S_ISREG(status.st_mode))
        return posix::Failure {path.string() + " is not a file"};
    // The version comes from the descriptor just opened, not from the path again, so it describes
    // the very file that reads will see even if the path is replaced later.
    const FileVersion version {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                               static_cast<std::uint64_t>(status.st_size), status.st_mtim.tv_sec,
                               status.st_mtim.tv_nsec};
    return VideoFile(std::move(descriptor), version);
}

posix::Result<std::size_t> VideoFile::read(std::uint64_t offset, char *buffer, std::size_t size) const
{
    return posix::readAt(m_descriptor.get(), buffer, size, offset);
}

} // namespace videoservice

namespace videoservice {

posix::Descriptor VideoFile::duplicateDescriptor() const
{
    // An emptied descriptor, as after takeDescriptor(), gives -1 and so an empty Descriptor; the
    // copy is closed on exec like the original.
    return posix::Descriptor(m_descriptor ? ::fcntl(m_descriptor.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

} // namespace videoservice
