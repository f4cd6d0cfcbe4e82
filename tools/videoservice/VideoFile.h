#pragma once

#include "platform/Descriptor.h"
#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace videoservice {

// An open video file, read piece by piece at given offsets; the whole file is never held in memory.
class VideoFile
{
public:
    // Fails when the path cannot be opened or is not a regular file.
    static posix::Result<std::shared_ptr<VideoFile>> open(const std::filesystem::path &path);
    VideoFile(const VideoFile &) = delete;
    VideoFile &operator=(const VideoFile &) = delete;

    std::uint64_t size() const { return m_size; }
    // Up to `size` bytes at `offset`: the count read, 0 at the end.
    posix::Result<std::size_t> read(std::uint64_t offset, char *buffer, std::size_t size) const;

private:
    VideoFile(posix::Descriptor descriptor, std::uint64_t size);

    posix::Descriptor m_descriptor;
    std::uint64_t m_size;
};

} // namespace videoservice
