#pragma once

#include "platform/Descriptor.h"
#include "platform/Result.h"

#include <QString>

#include <optional>

// An unnamed file that holds a download's body while it arrives: made in the folder the download
// goes to (so it takes room on that disk, not in a temporary folder that may live in memory),
// gone from the file system as soon as it is closed. Failures carry the system's reason.
class SpoolFile
{
public:
    posix::Result<void> create(const QString &folder);
    bool isOpen() const { return bool(m_fd); }
    // Appends all of it.
    posix::Result<void> append(const char *data, qint64 size);
    posix::Result<void> rewind();
    // Drops everything written so far; the next append starts the file again.
    posix::Result<void> empty();
    // Reads exactly size bytes from the current position.
    posix::Result<void> readExactly(char *data, qint64 size);
    // Gives back the room of the bytes from first to last (exclusive), which read as zeros from then
    // on; false when the file system cannot (the room then stays taken until close).
    bool release(qint64 first, qint64 last);
    // Gives the room back at once.
    void close();

    // The room free for an unprivileged writer on the file system of that folder, or nothing when
    // it cannot be told.
    static std::optional<qint64> freeSpace(const QString &folder);

private:
    posix::Descriptor m_fd;
};
