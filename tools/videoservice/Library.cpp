/*
 * Lists a folder's regular files into an immutable Listing shared by pointer, and makes a new one
 * only when changed() says so. With an inotify watch, any pending event counts; without one, a
 * listing a second old does. current() checks and relists under m_mutex, so videos() and find()
 * each work on one whole listing even while another thread replaces it. Ids come from idFor(),
 * with further hash rounds when two names collide.
 */
#include "Library.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace videoservice {

namespace {

// A listing made without a watch on the folder is made anew after this long.
constexpr std::chrono::seconds UnwatchedListingAge {1};

// Every change to the folder's names, and the folder itself going.
constexpr std::uint32_t WatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_ATTRIB;

posix::Descriptor watchFolder(const std::filesystem::path &folder)
{
    // Non-blocking, so changed() reads pending events without waiting; if init or add_watch fails
    // the descriptor is empty and listings go by age.
    posix::Descriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch || ::inotify_add_watch(watch.get(), folder.c_str(), WatchedEvents) < 0)
        return {};
    return watch;
}

} // namespace

Library::Library(std::filesystem::path folder, std::map<std::string, std::string> titleOverrides)
    : m_folder(std::move(folder))
    , m_titleOverrides(std::move(titleOverrides))
    , m_watch(watchFolder(m_folder))
{ }

std::string Library::idFor(std::string_view fileName, unsigned round)
{
    // The FNV-1a 64-bit offset basis and prime: each byte is XORed in, then the hash is
    // multiplied, wrapping modulo 2^64.
    std::uint64_t hash = 14695981039346656037ULL;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    };
    for (const char c : fileName)
        mix(static_cast<unsigned char>(c));
    // A collision round mixes in round extra 0xff bytes after the name, giving a different hash
    // for the same name.
    for (unsigned i = 0; i < round; ++i)
        mix(0xff);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    // The first 12 of the 16 hex digits, that is, the top 48 bits of the hash.
    return std::string(text, 12);
}

bool Library::changed() const
{
    if (!m_listing)
        return true;
    if (!m_watch)
        return Clock::now() - m_listing->made >= UnwatchedListingAge;
    // Every event waiting is read away; any one of them means the names may have changed.
    bool any = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = ::read(m_watch.get(), events, sizeof events);
        if (got <= 0) {
            // Nothing more waits (EAGAIN). A watch that fails is given up: listings go by their age.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                m_watch.reset();
                return true;
            }
            return any;
        }
        any = true;
        // Events vary in length: each header is followed by len bytes of name, so the next one
        // starts sizeof(inotify_event) + len further on.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            // The folder went (or was moved): its watch is gone, listings go by their age from now on.
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                m_watch.reset();
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // Once the watch is gone, a relist is forced now instead of reading again from an empty
        // descriptor.
        if (!m_watch)
            return true;
    }
}

std::shared_ptr<const Library::Listing> Library::current() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // list() runs with the lock held, so two threads never list at once; a caller still holding an
    // older listing keeps it alive through its own pointer.
    if (changed())
        m_listing = list();
    return m_listing;
}

std::shared_ptr<const Library::Listing> Library::list() const
{
    ++m_listings;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // A folder that cannot be opened, or an error while iterating, ends the loop, leaving a
    // listing of what was found so far, possibly nothing.
    for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            files.push_back(it->path());
    }
    // Sorting fixes the order videos() returns and which of two colliding names keeps the plain
    // id: the one earlier in sort order.
    std::sort(files.begin(), files.end());

    auto listing = std::make_shared<Listing>();
    listing->made = Clock::now();
    std::set<std::string> taken;
    for (const std::filesystem::path &file : files) {
        const std::string name = file.filename().string();
        std::string id = idFor(name);
        // If a later name's round-0 id is already taken, it tries round 1, 2 and so on until it
        // finds an id no earlier file holds.
        for (unsigned round = 1; taken.count(id) != 0; ++round)
            id = idFor(name, round);
        taken.insert(id);
        const auto title = m_titleOverrides.find(name);
        // byId maps to the index the video is about to take in videos.
        listing->byId.emplace(id, listing->videos.size());
        listing->videos.push_back(
            {id, name, title != m_titleOverrides.end() ? title->second : file.stem().string(), file});
    }
    return listing;
}

std::vector<Video> Library::videos() const
{
    return current()->videos;
}

std::optional<Video> Library::find(std::string_view id) const
{
    const std::shared_ptr<const Listing> listing = current();
    // The listing is held through its own pointer, so the copy returned comes from the same
    // listing the lookup used.
    const auto found = listing->byId.find(std::string(id));
    if (found == listing->byId.end())
        return std::nullopt;
    return listing->videos[found->second];
}

std::size_t Library::listings() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_listings;
}

} // namespace videoservice
