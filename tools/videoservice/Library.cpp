#include "Library.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <system_error>

namespace videoservice {

Library::Library(std::filesystem::path folder, std::map<std::string, std::string> titleOverrides)
    : m_folder(std::move(folder))
    , m_titleOverrides(std::move(titleOverrides))
{ }

std::string Library::idFor(std::string_view fileName, unsigned round)
{
    std::uint64_t hash = 14695981039346656037ULL;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    };
    for (const char c : fileName)
        mix(static_cast<unsigned char>(c));
    for (unsigned i = 0; i < round; ++i)
        mix(0xff);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(text, 12);
}

std::vector<Video> Library::videos() const
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());

    std::vector<Video> result;
    std::set<std::string> taken;
    for (const std::filesystem::path &file : files) {
        const std::string name = file.filename().string();
        std::string id = idFor(name);
        for (unsigned round = 1; taken.count(id) != 0; ++round)
            id = idFor(name, round);
        taken.insert(id);
        const auto title = m_titleOverrides.find(name);
        result.push_back(
            {id, name, title != m_titleOverrides.end() ? title->second : file.stem().string(), file});
    }
    return result;
}

std::optional<Video> Library::find(std::string_view id) const
{
    for (Video &video : videos()) {
        if (video.id == id)
            return std::move(video);
    }
    return std::nullopt;
}

} // namespace videoservice
