#pragma once

#include <string>
#include <string_view>
#include <vector>

// What each destination extension is written as, and which codecs it holds, best first: the first
// is what the container gets when nothing is asked, and the first with an encoder at hand replaces
// a codec the container cannot hold. Codecs are codec names (as ffprobe reports them).
struct Container
{
    std::string_view extension = {}; // lower case, with the dot
    std::string_view muxer = {}; // ffmpeg's -f name
    std::vector<std::string_view> formats = {}; // -f values that mean this same container
    std::string_view probedAs = {}; // one of the names ffprobe gives in format_name
    std::vector<std::string_view> videoCodecs = {}; // empty: holds no video
    std::vector<std::string_view> audioCodecs = {};
    bool fourCCTags = false; // identifies codecs by FourCC tags (the xvid tag)
    bool timesBFrames = true; // keeps each picture's own time, so that B-frames show in their place
    bool holdsTitle = false; // has a place for the file's title that players show
    std::vector<std::string_view> muxerArgs = {}; // always given to its muxer
    int largestFrame = 0; // bytes: the muxer refuses a video frame above this; 0: no limit
    bool wholeFrameRates = false; // its header states whole frame rates only (29.97 reads as 29)
    // Video codecs that its muxer writes in a way players take for another codec: a file of them is
    // written as the transport container of the same extension (containerFor).
    std::vector<std::string_view> carriedInTransport = {};

    bool holdsVideo() const { return !videoCodecs.empty(); }
    bool holdsVideoCodec(std::string_view codec) const;
    bool holdsAudioCodec(std::string_view codec) const;
};

// The container for a destination path, by its extension (any letter case); null when unknown.
const Container *containerForPath(const std::string &path);
// The container a file of that video codec gets under the path's extension: the one of
// containerForPath, or the transport stream that carries a codec the program stream cannot.
const Container *containerFor(const std::string &path, std::string_view videoCodec);
