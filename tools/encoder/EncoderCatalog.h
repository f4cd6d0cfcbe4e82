#pragma once

#include <map>
#include <string>
#include <string_view>

// The encoders the installed ffmpeg has, read from "ffmpeg -hide_banner -encoders".
class EncoderCatalog
{
public:
    enum class Kind { Video, Audio, Subtitle };

    struct Entry
    {
        Kind kind;
        std::string codec; // the codec the encoder makes: "mp3" for libmp3lame
    };

    static EncoderCatalog parse(std::string_view listing);

    bool has(const std::string &encoder) const { return m_entries.count(encoder) != 0; }
    const Entry *find(const std::string &encoder) const;
    bool empty() const { return m_entries.empty(); }

private:
    std::map<std::string, Entry> m_entries;
};
