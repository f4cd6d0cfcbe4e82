#pragma once

#include "Ranges.h"

#include "platform/Descriptor.h"
#include "platform/Result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>

namespace videoservice {

// An open video file, read piece by piece at given offsets (or handed to the HTTP library whole); the
// whole file is never held in memory. Its version (size, time and identity) is the one it had when it
// was opened.
class VideoFile
{
public:
    // Fails when the path cannot be opened or is not a regular file.
    static posix::Result<VideoFile> open(const std::filesystem::path &path);

    std::uint64_t size() const { return m_version.size; }
    std::time_t modified() const { return static_cast<std::time_t>(m_version.modifiedSeconds); }
    // The modification time to the system's precision.
    std::chrono::system_clock::time_point modifiedAt() const
    {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(m_version.modifiedSeconds) + std::chrono::nanoseconds(m_version.modifiedNanoseconds)));
    }
    // The strong entity tag of this version of the file.
    std::string entityTag() const { return videoservice::entityTag(m_version); }
    // Up to `size` bytes at `offset`: the count read, 0 at the end.
    posix::Result<std::size_t> read(std::uint64_t offset, char *buffer, std::size_t size) const;
    // Another descriptor on the same open file (empty when none can be made), e.g. to watch its size.
    posix::Descriptor duplicateDescriptor() const;
    // The descriptor, for the HTTP library to send from; the file cannot be read here afterwards.
    posix::Descriptor takeDescriptor() { return std::move(m_descriptor); }

private:
    VideoFile(posix::Descriptor descriptor, const FileVersion &version)
        : m_descriptor(std::move(descriptor))
        , m_version(version)
    { }

    posix::Descriptor m_descriptor;
    FileVersion m_version;
};

} // namespace videoservice
