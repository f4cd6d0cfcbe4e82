#pragma once

#include "PictureSize.h"
#include "Translator.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What ffprobe said of a file, from
// "ffprobe -v error -show_entries format=...:stream=... -of default=nw=1".
struct MediaProbe
{
    bool opened = false; // ffprobe read it (exit status 0)
    std::vector<std::string> formatNames;
    std::optional<double> duration; // the whole file's, in seconds
    int videoStreams = 0;
    int audioStreams = 0;
    std::optional<PictureSize> videoSize; // the first video stream's
    std::optional<FrameRate> frameRate; // the first video stream's, as its frames show it
    std::optional<long long> videoPackets; // the first video stream's, when they were counted

    // How long the first video stream lasts by its count of frames (one a packet) at its rate.
    std::optional<double> countedVideoSeconds() const;

    SourceFacts facts() const { return {.size = videoSize, .frameRate = frameRate}; }

    static MediaProbe parse(std::string_view output, bool opened);
};

// Only what is used is asked for: the source's duration (for the progress line and the check of
// the result), its picture size (for the encoders that take only some sizes) and frame rate (for
// the keyframe interval where the rate is kept), the result's
// container and duration, and the kinds of streams of both.
// A result's frames are counted (a reading of the whole file) only where its duration looks short:
// ffprobe reckons an MPEG program stream's duration from the last time stamp it finds, and where
// the video's last frames carry none (a still picture, a long group of pictures, no sound to carry
// time stamps), that falls seconds short of the frames the file holds.
enum class ProbeOf { Source, Result, ResultFrames };
std::vector<std::string> probeArguments(const std::string &ffprobe, const std::string &pathArgument,
                                        ProbeOf what);

// How much shorter than the source a whole result may be: the last frame at the lowest frame rate
// of the presets (11 a second, 0.09 s), the last audio frame at their lowest sample rate (1152
// samples at 8000 Hz, 0.14 s). Measured: at most 0.005 s short, on every preset.
constexpr double ShortfallAllowed = 0.25; // seconds

// Why the file at checked (the result that is to become dest, which names it in the reasons) is not
// what the command asked for, or nothing when it is: it exists, opens as the container of its
// extension, holds a video stream where one was asked and an audio stream where the source has one,
// and lasts as long as it should (within ShortfallAllowed), so that a file cut short is never taken
// for a whole one. It should last as long as the source, or as long as ffmpeg said it converted
// (converted, its time when it reported its end) where that is shorter: a result that keeps only the
// sound of a source whose picture runs on lasts as long as the sound.
std::optional<std::string> resultProblem(const std::string &checked, const std::string &dest,
                                         const MediaProbe &result, const std::optional<MediaProbe> &source,
                                         std::optional<double> converted, const Translation &translation);
