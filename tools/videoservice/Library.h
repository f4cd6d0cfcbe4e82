#pragma once

#include "platform/Descriptor.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace videoservice {

struct Video
{
    std::string id; // short hex derived from the file name, stable across runs
    std::string fileName; // the name inside the library folder
    std::string title; // the file name without its extension, unless overridden
    std::filesystem::path path;
};

// The videos of one folder: every regular file directly inside it. The folder is listed once and again
// only when it has changed: the system tells of every name added, removed or renamed in it (inotify),
// and the next lookup lists it anew, so a video added or removed shows at the next request. Where the
// system cannot watch the folder, a listing older than a second is made anew. An id is only ever looked
// up in the table built from the listing; it never becomes part of a path. Safe to use from several
// threads.
class Library
{
public:
    using Clock = std::chrono::steady_clock;

    Library(std::filesystem::path folder, std::map<std::string, std::string> titleOverrides);

    const std::filesystem::path &folder() const { return m_folder; }
    std::vector<Video> videos() const; // sorted by file name
    std::optional<Video> find(std::string_view id) const;
    // The folder listings made so far (for tests: a lookup of an unchanged folder makes none).
    std::size_t listings() const;

    // The id of a file name: 12 hex digits of a 64-bit FNV-1a hash of the name; `round` > 0 gives
    // the alternative used when two names of one folder collide.
    static std::string idFor(std::string_view fileName, unsigned round = 0);

private:
    struct Listing
    {
        std::vector<Video> videos;
        std::unordered_map<std::string, std::size_t> byId;
        Clock::time_point made;
    };

    std::shared_ptr<const Listing> current() const;
    std::shared_ptr<const Listing> list() const;
    bool changed() const; // with m_mutex locked

    std::filesystem::path m_folder;
    std::map<std::string, std::string> m_titleOverrides;
    mutable posix::Descriptor m_watch; // inotify on the folder; empty where the system cannot watch it
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const Listing> m_listing;
    mutable std::size_t m_listings = 0;
};

} // namespace videoservice
