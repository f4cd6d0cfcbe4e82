/*
 * Keeps the latest frame, duplicate and drop counts from ffmpeg's progress lines and weighs the
 * duplicates against the frames read.
 */
#include "RunawayWatch.h"

#include <charconv>

namespace {

bool take(std::string_view line, std::string_view key, long long &value)
{
    if (line.substr(0, key.size()) != key)
        return false;
    const std::string_view text = line.substr(key.size());
    long long parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error == std::errc() && end == text.data() + text.size() && parsed >= 0)
        value = parsed;
    // A matching key with a bad or negative number keeps the old count but still stops the search
    // for other keys.
    return true;
}

} // namespace

void RunawayWatch::feed(std::string_view line)
{
    take(line, "frame=", m_frames) || take(line, "dup_frames=", m_copies) || take(line, "drop_frames=", m_dropped);
}

bool RunawayWatch::ranAway() const
{
    return m_copies > Copies && m_copies > Share * framesRead();
}
