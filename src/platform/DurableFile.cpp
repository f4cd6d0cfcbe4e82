/*
 * Each flush runs fdatasync or fsync through one loop that retries EINTR and treats EINVAL as
 * done; a path is first opened read-only, a folder as a directory.
 */
#include "platform/DurableFile.h"

#include "platform/Descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace posix {

namespace {

template<typename Call>
Result<void> synchronised(int fd, Call call)
{
    for (;;) {
        if (call(fd) == 0 || errno == EINVAL)
            return {};
        if (errno != EINTR)
            return systemFailure(errno);
    }
}

Result<void> flushOpened(const std::string &path, int flags, int (*call)(int))
{
    // The Descriptor closes the opened file or folder when the function returns, whatever the sync
    // gave.
    const Descriptor fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC));
    if (!fd)
        return systemFailure(errno);
    return synchronised(fd.get(), call);
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // Example: "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

Result<void> flushData(int fd)
{
    return synchronised(fd, ::fdatasync);
}

Result<void> flushDataOf(const std::string &path)
{
    return flushOpened(path, 0, ::fdatasync);
}

Result<void> flushFolderOf(const std::string &path)
{
    return flushOpened(folderOf(path), O_DIRECTORY, ::fsync);
}

} // namespace posix
