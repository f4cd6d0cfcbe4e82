/*
 * Keeps ffmpeg's encoder listing in a per-user cache file so that a run need not ask ffmpeg again.
 * forFfmpeg builds a key from several facts: the resolved ffmpeg binary and its stat identity, the
 * identity of the dynamic linker's cache, and LD_LIBRARY_PATH. load returns the listing only when
 * the file starts with exactly that key, followed by a length line that matches the bytes after
 * it. store writes the key, the length and the listing to a temporary file and renames it into
 * place. drop removes the file, so the next load finds nothing.
 */
#include "EncoderCache.h"

#include "platform/Descriptor.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *FileName = "ffmpeg-encoders";
constexpr const char *FormatLine = "quendal ffmpeg encoder listing 1\n";
constexpr const char *LinkerCache = "/etc/ld.so.cache";

// The folder named by the environment; relative paths are not taken.
std::optional<std::string> cacheFolder()
{
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/quendal";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/quendal";
    return std::nullopt;
}

std::string timeText(const timespec &time)
{
    return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

// What tells one file from another at the same path: replacing it, rewriting it or copying a
// different one over it changes at least one of these.
std::string identity(const struct stat &info)
{
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " "
        + std::to_string(info.st_size) + " " + timeText(info.st_mtim) + " " + timeText(info.st_ctim);
}

posix::Result<void> makeFolders(const std::string &folder)
{
    // The search starts at index 1 so that the leading slash makes no empty part. For "/a/b" it
    // makes "/a", then "/a/b" once find gives npos, because substr(0, npos) is the whole folder.
    // EEXIST is tolerated for parts that are already there.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return posix::systemFailure(errno, "cannot make " + part);
        if (slash == std::string::npos)
            break;
    }
    // EEXIST is also given for a plain file of that name, so only this stat shows that the last
    // part really is a folder.
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return posix::systemFailure(errno, "cannot make " + folder);
    if (!S_ISDIR(info.st_mode))
        return posix::systemFailure(ENOTDIR, "cannot make " + folder);
    return {};
}

} // namespace

EncoderCache::EncoderCache(std::string folder, std::string key)
    : m_folder(std::move(folder))
    , m_file(m_folder + "/" + FileName)
    , m_key(std::move(key))
{ }

std::optional<EncoderCache> EncoderCache::forFfmpeg(const std::string &ffmpeg)
{
    std::optional<std::string> folder = cacheFolder();
    if (!folder)
        return std::nullopt;
    char resolved[PATH_MAX];
    struct stat info;
    // realpath follows links, so two paths to the same binary share one key; only a regular file
    // gets a cache.
    if (!realpath(ffmpeg.c_str(), resolved) || stat(resolved, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const std::string path = resolved;
    // A newline in any value written into the key would let it pass for another key line.
    if (path.find('\n') != std::string::npos)
        return std::nullopt; // the key is line by line
    std::string key = FormatLine;
    key += "ffmpeg " + path + "\n";
    key += "file " + identity(info) + "\n";
    struct stat linker;
    // A missing linker cache still yields a key, with "none" in place of its identity.
    key += "libraries " + (stat(LinkerCache, &linker) == 0 ? identity(linker) : std::string("none")) + "\n";
    const char *libraryPath = std::getenv("LD_LIBRARY_PATH");
    if (libraryPath && std::string_view(libraryPath).find('\n') != std::string_view::npos)
        return std::nullopt;
    key += libraryPath ? "LD_LIBRARY_PATH=" + std::string(libraryPath) + "\n"
                       : std::string("LD_LIBRARY_PATH unset\n");
    return EncoderCache(std::move(*folder), std::move(key));
}

std::optional<std::string> EncoderCache::load() const
{
    // O_NOFOLLOW refuses a symbolic link at the cache path; the fstat below also requires a
    // regular file owned by the effective user.
    const posix::Descriptor fd(open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    struct stat info;
    // The 32 bytes cover "listing ", up to 8 digits and the newline, so a well-formed file always
    // fits within this limit.
    const std::size_t limit = m_key.size() + 32 + MaxListing;
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()
        || static_cast<std::size_t>(info.st_size) > limit)
        return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        const posix::Result<std::size_t> got = posix::readSome(fd.get(), buffer, sizeof buffer);
        if (got && *got == 0)
            break;
        if (!got || text.size() + *got > limit)
            return std::nullopt;
        text.append(buffer, *got);
    }

    // The key, "listing N", and exactly N bytes of listing after it.
    const std::string_view marker = "listing ";
    if (text.compare(0, m_key.size(), m_key) != 0 || text.compare(m_key.size(), marker.size(), marker) != 0)
        return std::nullopt;
    const std::size_t numberAt = m_key.size() + marker.size();
    const std::size_t newline = text.find('\n', numberAt);
    // An empty number or one longer than 8 digits is refused, which also keeps the running total
    // below from overflowing.
    if (newline == std::string::npos || newline == numberAt || newline - numberAt > 8)
        return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = numberAt; i < newline; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        length = length * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    // The file must end exactly at the listing; a truncated file or one with bytes appended is
    // refused.
    if (text.size() - newline - 1 != length)
        return std::nullopt;
    return text.substr(newline + 1);
}

posix::Result<void> EncoderCache::store(const std::string &listing) const
{
    if (listing.size() > MaxListing)
        return posix::Failure {"the encoder listing is too long to keep"};
    if (posix::Result<void> folder = makeFolders(m_folder); !folder)
        return folder;
    // mkostemp replaces the six X characters with a unique name in the same folder. The rename
    // then swaps the file whole, so a reader sees either the old complete file or the new complete
    // one.
    std::string aside = m_file + ".XXXXXX";
    posix::Descriptor fd(mkostemp(aside.data(), O_CLOEXEC));
    if (!fd)
        return posix::systemFailure(errno, "cannot write beside " + m_file);
    const std::string text = m_key + "listing " + std::to_string(listing.size()) + "\n" + listing;
    const posix::Result<void> written = posix::writeAll(fd.get(), text.data(), text.size());
    // Only the first error is kept: a failed close counts only when the write itself succeeded.
    int code = written ? 0 : written.failure().code;
    if (close(fd.release()) != 0 && code == 0)
        code = errno;
    if (code == 0 && rename(aside.c_str(), m_file.c_str()) != 0)
        code = errno;
    if (code != 0) {
        // A failed store leaves no temporary file behind.
        unlink(aside.c_str());
        return posix::systemFailure(code, "cannot write " + m_file);
    }
    return {};
}

void EncoderCache::drop() const
{
    // The result is ignored: a file that is already gone leaves the same state, no cache.
    unlink(m_file.c_str());
}
