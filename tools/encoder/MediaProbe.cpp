#include "MediaProbe.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

MediaProbe MediaProbe::parse(std::string_view output, bool opened)
{
    MediaProbe probe;
    probe.opened = opened;
    std::istringstream lines {std::string(output)};
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "codec_type") {
            probe.videoStreams += value == "video";
            probe.audioStreams += value == "audio";
        } else if (key == "format_name") {
            std::istringstream names(value);
            for (std::string name; std::getline(names, name, ',');)
                probe.formatNames.push_back(name);
        } else if (key == "duration") {
            char *end = nullptr;
            double seconds = std::strtod(value.c_str(), &end);
            if (end != value.c_str() && seconds >= 0)
                probe.duration = seconds;
        }
    }
    return probe;
}

std::vector<std::string> probeArguments(const std::string &ffprobe, const std::string &pathArgument,
                                        ProbeOf what)
{
    return {ffprobe,
            "-v",
            "error",
            "-show_entries",
            what == ProbeOf::Source ? "format=duration:stream=codec_type"
                                    : "format=format_name:stream=codec_type",
            "-of",
            "default=noprint_wrappers=1",
            pathArgument};
}

std::optional<std::string> resultProblem(const std::string &dest, const MediaProbe &result,
                                         const std::optional<MediaProbe> &source,
                                         const Translation &translation)
{
    struct stat info;
    if (stat(dest.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "ffmpeg reported success but wrote no file at " + dest;
    if (info.st_size == 0)
        return "ffmpeg reported success but " + dest + " is empty";
    if (!result.opened)
        return dest + " does not open as a media file";
    if (!translation.probedAs.empty()
        && std::find(result.formatNames.begin(), result.formatNames.end(), translation.probedAs)
            == result.formatNames.end())
        return dest + " opens as "
            + (result.formatNames.empty() ? std::string("nothing known") : result.formatNames.front())
            + ", not as " + translation.probedAs;
    if (translation.expectVideo && result.videoStreams == 0)
        return dest + " holds no video stream";
    const bool sourceHasAudio = source && source->opened && source->audioStreams > 0;
    if (translation.audioWanted && sourceHasAudio && result.audioStreams == 0)
        return dest + " holds no audio stream although the source has one";
    if (result.videoStreams + result.audioStreams == 0)
        return dest + " holds no audio or video stream";
    return std::nullopt;
}
