#include "ContainerTable.h"

#include <algorithm>
#include <cctype>

namespace {

const std::vector<std::string_view> Mp4FamilyVideo = {"h264",       "mpeg4", "h263", "mpeg1video",
                                                      "mpeg2video", "mjpeg", "hevc"};

// clang-format off
const std::vector<Container> Containers = {
    {.extension = ".wav", .muxer = "wav", .formats = {"wav"}, .probedAs = "wav",
     .audioCodecs = {"pcm_s16le", "pcm_u8", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_alaw", "pcm_mulaw",
                     "mp3", "mp2", "adpcm_ms", "adpcm_ima_wav"},
     .holdsTitle = true},
    // ID3v2.3: the tag version that older players and the iPODs read (ffmpeg writes 2.4 by itself).
    {.extension = ".mp3", .muxer = "mp3", .formats = {"mp3"}, .probedAs = "mp3",
     .audioCodecs = {"mp3"},
     .holdsTitle = true, .muxerArgs = {"-id3v2_version", "3"}},
    // Mobile containers hold AMR, and AAC where no AMR encoder is at hand. The title goes into the
    // 3GPP "titl" box that phones read.
    {.extension = ".3g2", .muxer = "3g2", .formats = {"3g2"}, .probedAs = "3g2",
     .videoCodecs = {"mpeg4", "h263", "h264"},
     .audioCodecs = {"amr_nb", "aac", "amr_wb"},
     .holdsTitle = true},
    {.extension = ".3gp", .muxer = "3gp", .formats = {"3gp"}, .probedAs = "3gp",
     .videoCodecs = {"h263", "mpeg4", "h264"},
     .audioCodecs = {"amr_nb", "aac", "amr_wb"},
     .holdsTitle = true},
    {.extension = ".wmv", .muxer = "asf", .formats = {"asf", "asf_stream", "wmv"}, .probedAs = "asf",
     .videoCodecs = {"wmv2", "wmv1", "msmpeg4v3", "msmpeg4v2", "mpeg4", "h264"},
     .audioCodecs = {"wmav2", "wmav1", "mp3", "mp2", "ac3", "aac", "pcm_s16le"},
     .holdsTitle = true},
    // AVI keeps no picture times but the order: B-frames come out a frame late in ffmpeg 7's reading.
    {.extension = ".avi", .muxer = "avi", .formats = {"avi"}, .probedAs = "avi",
     .videoCodecs = {"mpeg4", "h264", "msmpeg4v3", "msmpeg4v2", "wmv1", "wmv2", "h263", "mpeg1video",
                     "mpeg2video", "mjpeg", "flv1", "rv10", "rv20", "huffyuv", "ffv1"},
     .audioCodecs = {"mp3", "aac", "mp2", "ac3", "pcm_s16le", "pcm_u8", "wmav2", "wmav1", "vorbis"},
     .fourCCTags = true, .timesBFrames = false, .holdsTitle = true},
    {.extension = ".mov", .muxer = "mov", .formats = {"mov"}, .probedAs = "mov",
     .videoCodecs = Mp4FamilyVideo,
     .audioCodecs = {"aac", "mp3", "ac3", "alac", "pcm_s16le", "pcm_s16be"},
     .holdsTitle = true},
    {.extension = ".mp4", .muxer = "mp4", .formats = {"mp4"}, .probedAs = "mp4",
     .videoCodecs = Mp4FamilyVideo,
     .audioCodecs = {"aac", "mp3", "ac3", "alac"},
     .holdsTitle = true},
    // RealMedia holds RealVideo; the dialect's only audio for it is AC-3 ("dnet"). ffmpeg's muxer
    // writes no video frame of 64 KiB or more, and its header states whole frame rates only (it
    // writes 29 for 29.97, and GStreamer then times the pictures by it).
    {.extension = ".rm", .muxer = "rm", .formats = {"rm"}, .probedAs = "rm",
     .videoCodecs = {"rv10", "rv20"},
     .audioCodecs = {"ac3", "aac"},
     .holdsTitle = true, .largestFrame = 65535, .wholeFrameRates = true},
    // An MPEG program stream holds MPEG audio and AC-3, not AAC, and no title. ffmpeg's muxer writes
    // no program stream map, so a player takes every video stream in it for MPEG-1 or MPEG-2 video:
    // MPEG-4 and H.264 go into an MPEG transport stream (below), whose table names their codecs.
    {.extension = ".mpg", .muxer = "mpeg", .formats = {"mpeg", "mpeg1", "vob", "dvd", "svcd", "vcd"},
     .probedAs = "mpeg",
     .videoCodecs = {"mpeg1video", "mpeg2video", "mpeg4", "h264"},
     .audioCodecs = {"mp2", "mp3", "ac3"},
     .carriedInTransport = {"mpeg4", "h264"}},
    {.extension = ".mpeg", .muxer = "mpeg", .formats = {"mpeg", "mpeg1", "vob", "dvd", "svcd", "vcd"},
     .probedAs = "mpeg",
     .videoCodecs = {"mpeg1video", "mpeg2video", "mpeg4", "h264"},
     .audioCodecs = {"mp2", "mp3", "ac3"},
     .carriedInTransport = {"mpeg4", "h264"}},
    {.extension = ".flv", .muxer = "flv", .formats = {"flv"}, .probedAs = "flv",
     .videoCodecs = {"flv1", "h264", "h263"},
     .audioCodecs = {"mp3", "aac", "pcm_s16le"},
     .holdsTitle = true},
};

// The MPEG transport streams written under the program stream's extensions for the video codecs it
// cannot carry: the program map names each stream's codec (MPEG-4 video, H.264, AAC), which
// GStreamer's tsdemux and VLC's ts demuxer read.
const std::vector<Container> Transports = {
    {.extension = ".mpg", .muxer = "mpegts", .formats = {"mpegts"}, .probedAs = "mpegts",
     .videoCodecs = {"mpeg4", "h264", "mpeg2video", "mpeg1video"},
     .audioCodecs = {"aac", "mp2", "mp3", "ac3"}},
    {.extension = ".mpeg", .muxer = "mpegts", .formats = {"mpegts"}, .probedAs = "mpegts",
     .videoCodecs = {"mpeg4", "h264", "mpeg2video", "mpeg1video"},
     .audioCodecs = {"aac", "mp2", "mp3", "ac3"}},
};
// clang-format on

bool contains(const std::vector<std::string_view> &list, std::string_view codec)
{
    return std::find(list.begin(), list.end(), codec) != list.end();
}

} // namespace

bool Container::holdsVideoCodec(std::string_view codec) const
{
    return contains(videoCodecs, codec);
}

bool Container::holdsAudioCodec(std::string_view codec) const
{
    return contains(audioCodecs, codec);
}

const Container *containerForPath(const std::string &path)
{
    std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = std::find_if(Containers.begin(), Containers.end(), [&extension](const Container &container) {
        return container.extension == extension;
    });
    return it == Containers.end() ? nullptr : &*it;
}

const Container *containerFor(const std::string &path, std::string_view videoCodec)
{
    const Container *container = containerForPath(path);
    if (!container || !contains(container->carriedInTransport, videoCodec))
        return container;
    auto it = std::find_if(Transports.begin(), Transports.end(), [container](const Container &transport) {
        return transport.extension == container->extension;
    });
    return it == Transports.end() ? container : &*it;
}
