#pragma once

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>

// A file descriptor owned by one object, and the reads and writes that repeat what the system
// interrupts (EINTR). Standard C++ and POSIX only.
namespace posix {

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(other.release())
    { }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor over; this object no longer closes it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes fd.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// Reads up to size bytes: the count read, 0 at the end. A descriptor that does not block and has
// nothing to give fails with EAGAIN.
Result<std::size_t> readSome(int fd, void *data, std::size_t size);
// Reads up to size bytes at offset, without moving the file position: the count read, 0 at the end.
Result<std::size_t> readAt(int fd, void *data, std::size_t size, std::uint64_t offset);
// Reads exactly size bytes; a file that ends first fails with code 0.
Result<void> readExactly(int fd, void *data, std::size_t size);
// Writes up to size bytes in one call: the count written.
Result<std::size_t> writeSome(int fd, const void *data, std::size_t size);
// Writes all size bytes.
Result<void> writeAll(int fd, const void *data, std::size_t size);

} // namespace posix
