#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace videoservice {

struct Video
{
    std::string id; // short hex derived from the file name, stable across runs
    std::string fileName; // the name inside the library folder
    std::string title; // the file name without its extension, unless overridden
    std::filesystem::path path;
};

// The videos of one folder: every regular file directly inside it. The folder is listed anew for
// each lookup, so files added or removed while the service runs are seen at once. An id is only
// ever looked up in the table built from the listing; it never becomes part of a path.
class Library
{
public:
    Library(std::filesystem::path folder, std::map<std::string, std::string> titleOverrides);

    const std::filesystem::path &folder() const { return m_folder; }
    std::vector<Video> videos() const; // sorted by file name
    std::optional<Video> find(std::string_view id) const;

    // The id of a file name: 12 hex digits of a 64-bit FNV-1a hash of the name; `round` > 0 gives
    // the alternative used when two names of one folder collide.
    static std::string idFor(std::string_view fileName, unsigned round = 0);

private:
    std::filesystem::path m_folder;
    std::map<std::string, std::string> m_titleOverrides;
};

} // namespace videoservice
