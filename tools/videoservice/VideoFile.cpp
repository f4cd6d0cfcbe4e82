#include "VideoFile.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace videoservice {

VideoFile::VideoFile(posix::Descriptor descriptor, std::uint64_t size)
    : m_descriptor(std::move(descriptor))
    , m_size(size)
{ }

std::shared_ptr<VideoFile> VideoFile::open(const std::filesystem::path &path)
{
    posix::Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor)
        return nullptr;
    struct stat status
    {
    };
    if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    return std::shared_ptr<VideoFile>(
        new VideoFile(std::move(descriptor), static_cast<std::uint64_t>(status.st_size)));
}

ssize_t VideoFile::read(std::uint64_t offset, char *buffer, std::size_t size) const
{
    const posix::Result<std::size_t> count = posix::readAt(m_descriptor.get(), buffer, size, offset);
    return count ? static_cast<ssize_t>(*count) : -1;
}

} // namespace videoservice
