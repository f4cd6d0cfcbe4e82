#pragma once

#include "platform/Descriptor.h"

#include <QString>

// An unnamed file that holds a download's body while it arrives: made in the folder the download
// goes to (so it takes room on that disk, not in a temporary folder that may live in memory),
// gone from the file system as soon as it is closed. Failures carry the system's reason.
class SpoolFile
{
public:
    bool create(const QString &folder, QString *error);
    bool isOpen() const { return bool(m_fd); }
    // Appends all of it, or fails with a description.
    bool append(const char *data, qint64 size, QString *error);
    bool rewind(QString *error);
    // Reads exactly size bytes from the current position, or fails with a description.
    bool readExactly(char *data, qint64 size, QString *error);
    // Gives the room back at once.
    void close();

private:
    posix::Descriptor m_fd;
};
