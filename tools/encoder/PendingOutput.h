#pragma once

#include "platform/Result.h"

#include <string>
#include <string_view>

// The name the result is written under until it has been checked: a hidden file beside dest (same
// folder, same file system) that keeps dest's extension, "DIR/.NAME.UNIQUE.partEXT".
std::string temporaryPathFor(const std::string &dest, std::string_view unique);

// The result written under a temporary name and put in dest's place only once it has been checked,
// so that a failed run never leaves a partial file at dest and never costs an earlier file there.
// The temporary file is removed on every other way out.
class PendingOutput
{
public:
    explicit PendingOutput(std::string dest); // picks a temporary name that is not taken
    ~PendingOutput() { discard(); }
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;

    const std::string &path() const { return m_path; } // empty when no free name was found

    // Makes the temporary file, empty, where nothing is (never over another file), for a writer
    // that may write only a file that exists. It is removed like a file ffmpeg made.
    posix::Result<void> create();

    // Renames the file to dest: over an earlier file when overwrite, else only where there is none.
    // Its data is flushed to the disk before, and the folder after.
    posix::Result<void> commit(bool overwrite);
    void discard(); // removes the temporary file (if it was made)

private:
    posix::Result<void> place(bool overwrite);

    std::string m_dest;
    std::string m_path;
    bool m_committed = false;
};
