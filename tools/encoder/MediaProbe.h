#pragma once

#include "Translator.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What ffprobe said of a file, from
// "ffprobe -v error -show_entries format=...:stream=codec_type -of default=nw=1".
struct MediaProbe
{
    bool opened = false; // ffprobe read it (exit status 0)
    std::vector<std::string> formatNames;
    std::optional<double> duration;
    int videoStreams = 0;
    int audioStreams = 0;

    static MediaProbe parse(std::string_view output, bool opened);
};

// Only what is used is asked for: the source's duration (for the progress line) and the result's
// container, and the kinds of streams of both.
enum class ProbeOf { Source, Result };
std::vector<std::string> probeArguments(const std::string &ffprobe, const std::string &pathArgument,
                                        ProbeOf what);

// Why the destination is not what the command asked for, or nothing when it is: it exists,
// opens as the container of its extension, and holds a video stream where one was asked and an
// audio stream where the source has one.
std::optional<std::string> resultProblem(const std::string &dest, const MediaProbe &result,
                                         const std::optional<MediaProbe> &source,
                                         const Translation &translation);
