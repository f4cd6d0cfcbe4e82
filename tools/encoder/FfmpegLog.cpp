#include "FfmpegLog.h"

#include <array>

namespace {

// Lines by which ffmpeg says that writing or closing the output failed.
constexpr std::array<std::string_view, 6> WriteErrorMarks {
    "Error writing trailer",        "Error closing file",
    "av_interleaved_write_frame()", "Error submitting a packet to the muxer",
    "Error muxing a packet",        "No space left on device",
};

// Lines that only follow from the line before them.
constexpr std::array<std::string_view, 3> FollowUps {
    "Error initializing output stream",
    "Conversion failed!",
    "Last message repeated",
};

bool containsAny(std::string_view line, const auto &marks)
{
    for (std::string_view mark : marks) {
        if (line.find(mark) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

void FfmpegLog::nameOutput(std::string written, std::string shown)
{
    m_written = std::move(written);
    m_shown = std::move(shown);
}

std::string FfmpegLog::feed(std::string_view line)
{
    std::string shown(line.substr(0, MaxLine));
    if (!m_written.empty()) {
        for (std::size_t at = shown.find(m_written); at != std::string::npos;
             at = shown.find(m_written, at + m_shown.size()))
            shown.replace(at, m_written.size(), m_shown);
    }
    m_last = shown;
    if (!containsAny(shown, FollowUps))
        m_reason = shown;
    if (!m_writeError && containsAny(shown, WriteErrorMarks))
        m_writeError = shown;
    return shown;
}
