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

// ffmpeg 7 names the file that would not open in one line and says why in the next, which names no
// file: "Error opening input file PATH." then "Error opening input files: REASON". ffmpeg 5.1 said
// both in one line, "PATH: REASON", which is what the reason becomes here too.
struct OpeningLines
{
    std::string_view naming; // followed by the file's name and a full stop
    std::string_view saying; // followed by the reason
};
constexpr std::array<OpeningLines, 2> Openings {{
    {"Error opening input file ", "Error opening input files: "},
    {"Error opening output file ", "Error opening output files: "},
}};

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
    for (const OpeningLines &opening : Openings) {
        if (shown.starts_with(opening.naming) && shown.ends_with('.')) {
            m_unopened = shown.substr(opening.naming.size(), shown.size() - opening.naming.size() - 1);
            return shown;
        }
        if (shown.starts_with(opening.saying) && !m_unopened.empty()) {
            m_reason = m_unopened + ": " + shown.substr(opening.saying.size());
            return shown;
        }
    }
    if (!containsAny(shown, FollowUps))
        m_reason = shown;
    if (!m_writeError && containsAny(shown, WriteErrorMarks))
        m_writeError = shown;
    return shown;
}
