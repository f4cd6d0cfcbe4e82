/*
 * Builds the ffmpeg arguments that limit which demuxers may read an input and allow only the file
 * protocol. It also explains refusals. readingRules gives the whitelist arguments, which go either
 * before "-i" or before a trailing file argument. refusedFormatIn takes the demuxer name from
 * ffmpeg's whitelist error line. sniffedFormat recognises a few text formats by their first bytes,
 * and refusalText turns a demuxer name into the message shown.
 */
#include "InputRules.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a refused demuxer reads, in a user's words; any other is named as ffmpeg names it.
struct RefusedKind
{
    std::string_view demuxer;
    std::string_view what;
};

// The lookup is by exact demuxer name. Names not listed here get generic wording.
constexpr RefusedKind RefusedKinds[] = {
    {"hls", "a playlist"},
    {"dash", "a playlist"},
    {"concat", "a list of other files"},
    {"sdp", "a network stream description"},
    {"rtp", "a network stream description"},
    {"rtsp", "a network stream description"},
    {"image2", "a picture"},
    {"png_pipe", "a picture"},
    {"jpeg_pipe", "a picture"},
    {"gif", "a picture"},
    {"webp_pipe", "a picture"},
    {"tty", "a text"},
    {"srt", "a subtitle file"},
    {"webvtt", "a subtitle file"},
};

struct Beginning
{
    std::string_view bytes;
    std::string_view demuxer;
};

// Each entry is compared as a prefix, after a byte order mark and leading whitespace are removed.
constexpr Beginning Beginnings[] = {
    {"#EXTM3U", "hls"},
    {"ffconcat version", "concat"},
    {"v=0", "sdp"},
};

} // namespace

std::vector<std::string> readingRules(std::string_view formats)
{
    return {"-format_whitelist", std::string(formats), "-protocol_whitelist", "file"};
}

std::vector<std::string> withRulesBeforeInput(std::vector<std::string> argv, std::string_view formats)
{
    // The search starts after argv[0], with min guarding an empty argv. Options placed before "-i"
    // apply to the input that follows it.
    const auto input = std::find(argv.begin() + std::min<std::ptrdiff_t>(1, std::ssize(argv)), argv.end(), "-i");
    if (input == argv.end())
        return argv;
    const std::vector<std::string> rules = readingRules(formats);
    argv.insert(input, rules.begin(), rules.end());
    return argv;
}

std::vector<std::string> withRulesBeforeFile(std::vector<std::string> argv, std::string_view formats)
{
    // With fewer than two arguments there is no file after a program name, so nothing is inserted.
    if (argv.size() < 2)
        return argv;
    const std::vector<std::string> rules = readingRules(formats);
    // The rules go before the last element. For example, {"ffprobe", "-v", "error", "FILE"} gets
    // the rules between "error" and "FILE".
    argv.insert(argv.end() - 1, rules.begin(), rules.end());
    return argv;
}

std::optional<std::string> refusedFormatIn(std::string_view line)
{
    constexpr std::string_view Marker = "Format not on whitelist";
    const std::size_t marker = line.find(Marker);
    // ffmpeg's line has the form "[hls @ ...] ... Format not on whitelist". Here " @ " is found at
    // 4, so "hls" is returned. An at below 2 would give an empty name.
    if (marker == std::string_view::npos || line.empty() || line.front() != '[')
        return std::nullopt;
    const std::size_t at = line.find(" @ ");
    if (at == std::string_view::npos || at > marker || at < 2)
        return std::nullopt;
    return std::string(line.substr(1, at - 1));
}

std::optional<std::string> sniffedFormat(const std::string &path)
{
    // Only a regular file is read (a FIFO nobody writes to would hold the run up), and only its start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    char buffer[256] = {};
    // If fstat fails or the file is not regular, got is -1, head is empty, and nothing is
    // recognised.
    const ssize_t got = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    std::string_view head(buffer, got > 0 ? std::size_t(got) : 0);
    // A UTF-8 byte order mark is skipped.
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        head.remove_prefix(3);
    const std::size_t text = head.find_first_not_of(" \t\r\n");
    // A head made only of whitespace becomes empty.
    head.remove_prefix(text == std::string_view::npos ? head.size() : text);
    for (const Beginning &beginning : Beginnings) {
        if (head.substr(0, beginning.bytes.size()) == beginning.bytes)
            return std::string(beginning.demuxer);
    }
    return std::nullopt;
}

std::string refusalText(std::string_view demuxer)
{
    const auto known = std::find_if(std::begin(RefusedKinds), std::end(RefusedKinds),
                                    [demuxer](const RefusedKind &kind) { return kind.demuxer == demuxer; });
    // An unlisted demuxer such as "foo" is described as: a file of the kind "foo".
    const std::string what = known != std::end(RefusedKinds) ? std::string(known->what)
                                                             : "a file of the kind \"" + std::string(demuxer) + "\"";
    return "The downloaded file is not a video (it is " + what
        + "); it is not converted: only the video containers a video service serves are read, and no "
          "other file";
}
