#pragma once

#include "platform/Result.h"

#include <string>

// Making a finished file outlive a crash or a power cut: its data is on the disk before it takes its
// real name, and the folder's new entry is on the disk after it. Standard C++ and POSIX only.
//
//     flushData(fd)                    fdatasync of the file written under its temporary name
//     rename(temporary, final)         the one step that replaces an earlier file
//     flushFolderOf(final)             fsync of the folder, so the new name is what stays
//
// A file or folder that cannot be synchronised (EINVAL: the system has nothing to flush for it)
// counts as flushed; every other failure carries the system's reason.
namespace posix {

// fdatasync, repeated while the system interrupts it.
Result<void> flushData(int fd);
// The same for a file known by its path (written by another process): opened read-only for it.
Result<void> flushDataOf(const std::string &path);
// fsync of the folder that holds path ("." for a bare name).
Result<void> flushFolderOf(const std::string &path);

} // namespace posix
