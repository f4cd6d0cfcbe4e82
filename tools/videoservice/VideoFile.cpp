#include "VideoFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace videoservice {

VideoFile::VideoFile(int descriptor, std::uint64_t size)
    : m_descriptor(descriptor)
    , m_size(size)
{ }

VideoFile::~VideoFile()
{
    ::close(m_descriptor);
}

std::shared_ptr<VideoFile> VideoFile::open(const std::filesystem::path &path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status
    {
    };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    return std::shared_ptr<VideoFile>(new VideoFile(descriptor, static_cast<std::uint64_t>(status.st_size)));
}

ssize_t VideoFile::read(std::uint64_t offset, char *buffer, std::size_t size) const
{
    ssize_t count;
    do {
        count = ::pread(m_descriptor, buffer, size, static_cast<off_t>(offset));
    } while (count < 0 && errno == EINTR);
    return count;
}

} // namespace videoservice
