#include "EncoderCatalog.h"

#include <sstream>

// A listing line looks like " V....D libx264    libx264 H.264 / AVC ... (codec h264)": six flag
// characters, the encoder's name, its description, and the codec when it differs from the name.
EncoderCatalog EncoderCatalog::parse(std::string_view listing)
{
    EncoderCatalog catalog;
    std::istringstream lines {std::string(listing)};
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string flags, name;
        if (!(words >> flags))
            continue;
        if (flags.find_first_not_of('-') == std::string::npos) { // the " ------" rule above the table
            inTable = true;
            continue;
        }
        if (!(words >> name))
            continue;
        if (!inTable || flags.size() != 6)
            continue;
        Kind kind;
        switch (flags[0]) {
        case 'V':
            kind = Kind::Video;
            break;
        case 'A':
            kind = Kind::Audio;
            break;
        case 'S':
            kind = Kind::Subtitle;
            break;
        default:
            continue;
        }
        std::string codec = name;
        const std::string marker = "(codec ";
        if (std::size_t at = line.rfind(marker); at != std::string::npos) {
            std::size_t end = line.find(')', at);
            if (end != std::string::npos)
                codec = line.substr(at + marker.size(), end - at - marker.size());
        }
        catalog.m_entries.emplace(name, Entry {kind, codec});
    }
    return catalog;
}

const EncoderCatalog::Entry *EncoderCatalog::find(const std::string &encoder) const
{
    auto it = m_entries.find(encoder);
    return it == m_entries.end() ? nullptr : &it->second;
}
