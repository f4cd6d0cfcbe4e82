/*
 * Turns ffprobe's key=value output into a MediaProbe and checks a converted file against that
 * probe and the source's probe. probeArguments builds the ffprobe command for one of three reads,
 * and parse reads that output in a single pass, tracking which stream its entries belong to.
 * resultProblem applies its checks in a fixed order, from whether the file exists through to its
 * duration, and returns the first reason it finds.
 */
#include "MediaProbe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace {

std::optional<double> seconds(const std::string &value)
{
    char *end = nullptr;
    double parsed = std::strtod(value.c_str(), &end);
    // The !(parsed >= 0) test also rejects NaN, which fails every comparison, as well as negative
    // values.
    if (end == value.c_str() || !(parsed >= 0))
        return std::nullopt;
    return parsed;
}

std::string secondsText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

} // namespace

MediaProbe MediaProbe::parse(std::string_view output, bool opened)
{
    MediaProbe probe;
    probe.opened = opened;
    std::istringstream lines {std::string(output)};
    std::string line;
    bool inFirstVideo = false; // the lines since the first video stream's codec_type
    std::optional<int> width, height;
    std::optional<FrameRate> average, nominal;
    while (std::getline(lines, line)) {
        std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "codec_type") {
            // Each codec_type line starts a new stream. Only the first video stream's later
            // entries (width, height, rates, packet count) are kept, so any later stream switches
            // the flag off.
            inFirstVideo = value == "video" && probe.videoStreams == 0;
            probe.videoStreams += value == "video";
            probe.audioStreams += value == "audio";
        } else if (key == "format_name") {
            std::istringstream names(value);
            for (std::string name; std::getline(names, name, ',');)
                probe.formatNames.push_back(name);
        } else if (key == "duration") {
            probe.duration = seconds(value);
        } else if (key == "width" && inFirstVideo) {
            width = parsePictureSide(value);
        } else if (key == "height" && inFirstVideo) {
            height = parsePictureSide(value);
        } else if (key == "avg_frame_rate" && inFirstVideo) {
            average = parseFrameRate(value);
        } else if (key == "r_frame_rate" && inFirstVideo) {
            nominal = parseFrameRate(value);
        } else if (key == "nb_read_packets" && inFirstVideo) {
            char *end = nullptr;
            const long long count = std::strtoll(value.c_str(), &end, 10);
            // A value with anything after the number, or with no number at all, leaves
            // videoPackets empty.
            if (end != value.c_str() && *end == '\0' && count >= 0)
                probe.videoPackets = count;
        }
    }
    if (width && height)
        probe.videoSize = PictureSize {*width, *height};
    // The average is what the frames show; the nominal rate is a guess that some containers (MPEG
    // program streams, for one) give at twice the frames' rate.
    probe.frameRate = average ? average : nominal;
    return probe;
}

std::optional<double> MediaProbe::countedVideoSeconds() const
{
    if (!videoPackets || !frameRate)
        return std::nullopt;
    // Example: 250 packets at a rate whose perSecond() is 25 give 10 s.
    return double(*videoPackets) / frameRate->perSecond();
}

std::vector<std::string> probeArguments(const std::string &ffprobe, const std::string &pathArgument,
                                        ProbeOf what)
{
    std::vector<std::string> args {ffprobe, "-v", "error"};
    switch (what) {
    case ProbeOf::Source:
        args.insert(args.end(),
                    {"-show_entries", "format=duration:stream=codec_type,width,height,avg_frame_rate,r_frame_rate"});
        break;
    case ProbeOf::Result:
        args.insert(args.end(), {"-show_entries", "format=format_name,duration:stream=codec_type"});
        break;
    case ProbeOf::ResultFrames:
        // -count_packets makes ffprobe read the whole file, which is why this read is kept
        // separate and asks for no format entries. Its nb_read_packets feeds countedVideoSeconds.
        args.insert(args.end(), {"-count_packets", "-show_entries",
                                 "stream=codec_type,avg_frame_rate,r_frame_rate,nb_read_packets"});
        break;
    }
    // noprint_wrappers drops the section header and footer lines, leaving only the key=value lines
    // that parse reads. The path goes last, where withRulesBeforeFile expects the file.
    args.insert(args.end(), {"-of", "default=noprint_wrappers=1", pathArgument});
    return args;
}

std::optional<std::string> resultProblem(const std::string &checked, const std::string &dest,
                                         const MediaProbe &result, const std::optional<MediaProbe> &source,
                                         std::optional<double> converted, const Translation &translation)
{
    struct stat info;
    // stat follows links. A directory or device at the path counts as no file written.
    if (stat(checked.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "ffmpeg reported success but wrote no file at " + dest;
    if (info.st_size == 0)
        return "ffmpeg reported success but " + dest + " is empty";
    if (!result.opened)
        return dest + " does not open as a media file";
    // An empty probedAs skips the container check. formatNames holds every name ffprobe gave, so
    // "mov,mp4,m4a,3gp,3g2,mj2" matches probedAs "mp4".
    if (!translation.probedAs.empty()
        && std::find(result.formatNames.begin(), result.formatNames.end(), translation.probedAs)
            == result.formatNames.end())
        return dest + " opens as "
            + (result.formatNames.empty() ? std::string("nothing known") : result.formatNames.front())
            + ", not as " + translation.probedAs;
    if (translation.expectVideo && result.videoStreams == 0)
        return dest + " holds no video stream";
    const bool sourceOpened = source && source->opened;
    // Missing audio counts only when the source was probed and had audio; otherwise the run falls
    // through to the next test.
    if (translation.audioWanted && sourceOpened && source->audioStreams > 0 && result.audioStreams == 0)
        return dest + " holds no audio stream although the source has one";
    if (result.videoStreams + result.audioStreams == 0)
        return dest + " holds no audio or video stream";
    // Example: a 60 s source that ffmpeg reported as 30 s converted gives an expected 30 s. A
    // result of 29.8 s then passes, and one of 29.7 s fails against the 29.75 s floor.
    std::optional<double> expected = sourceOpened ? source->duration : std::nullopt;
    if (converted)
        expected = expected ? std::min(*expected, *converted) : *converted;
    std::optional<double> lasts = result.duration;
    // The larger of the two lengths wins, so a frame count can lift a duration that ffprobe
    // reckoned short but can never shorten one.
    if (const std::optional<double> counted = result.countedVideoSeconds())
        lasts = lasts ? std::max(*lasts, *counted) : *counted;
    // When no expected length is known, or it is 0.25 s or less, the duration check is skipped.
    if (expected && *expected > ShortfallAllowed) {
        if (!lasts)
            return dest + " has no duration: it was not written to its end";
        if (*lasts < *expected - ShortfallAllowed)
            return dest + " lasts " + secondsText(*lasts) + ", not " + secondsText(*expected)
                + ": it was not written to its end";
    }
    return std::nullopt;
}
