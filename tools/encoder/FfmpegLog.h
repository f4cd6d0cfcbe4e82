#pragma once

#include <optional>
#include <string>
#include <string_view>

// What ffmpeg's log lines (at log level "error") tell about its run: why it failed, and whether
// writing the output went wrong. ffmpeg 5.1 exits with status 0 after "Error writing trailer of
// ...: No space left on device", so a cut result comes with a success status; its lines still say so.
class FfmpegLog
{
public:
    // In the lines, the file ffmpeg writes is named as shown (the result's own name, not the
    // temporary one it is written under).
    void nameOutput(std::string written, std::string shown);

    // Takes one line; returns it as it is shown.
    std::string feed(std::string_view line);

    // Why ffmpeg failed: its last line, passing over the lines that only follow from an earlier one
    // ("Error initializing output stream ...", "Conversion failed!"); a file that would not open is
    // named before the reason ("PATH: No such file or directory") whichever release said it. Empty
    // when it said nothing.
    const std::string &reason() const { return m_reason.empty() ? m_last : m_reason; }
    // The first line that says the output could not be written or closed.
    const std::optional<std::string> &writeError() const { return m_writeError; }

    static constexpr std::size_t MaxLine = 400;

private:
    std::string m_written, m_shown;
    std::string m_reason;
    std::string m_last;
    std::string m_unopened; // the file a line said would not open
    std::optional<std::string> m_writeError;
};
