#pragma once

#include <cstddef>

// A file descriptor owned by one object, and the reads and writes that retry what the system
// interrupts or does only in part. Standard C++ and POSIX only.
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

// Writes all size bytes; 0, or the errno value of the failure.
int writeAll(int fd, const void *data, std::size_t size);
// Reads exactly size bytes; 0, the errno value of the failure, or -1 when the file ends first.
int readExactly(int fd, void *data, std::size_t size);

} // namespace posix
