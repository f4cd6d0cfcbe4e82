#include "ContainerTable.h"

#include <algorithm>
#include <cctype>

namespace {

const std::vector<std::string_view> Mp4FamilyVideo = {"h264",       "mpeg4", "h263", "mpeg1video",
                                                      "mpeg2video", "mjpeg", "hevc"};

// clang-format off
const std::vector<Container> Containers = {
    {".wav", "wav", {"wav"}, "wav",
     {},
     {"pcm_s16le", "pcm_u8", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_alaw", "pcm_mulaw", "mp3", "mp2",
      "adpcm_ms", "adpcm_ima_wav"}},
    {".mp3", "mp3", {"mp3"}, "mp3",
     {},
     {"mp3"}},
    // Mobile containers hold AMR, and AAC where no AMR encoder is at hand.
    {".3g2", "3g2", {"3g2"}, "3g2",
     {"mpeg4", "h263", "h264"},
     {"amr_nb", "aac", "amr_wb"}},
    {".3gp", "3gp", {"3gp"}, "3gp",
     {"h263", "mpeg4", "h264"},
     {"amr_nb", "aac", "amr_wb"}},
    {".wmv", "asf", {"asf", "asf_stream", "wmv"}, "asf",
     {"wmv2", "wmv1", "msmpeg4v3", "msmpeg4v2", "mpeg4", "h264"},
     {"wmav2", "wmav1", "mp3", "mp2", "ac3", "aac", "pcm_s16le"}},
    {".avi", "avi", {"avi"}, "avi",
     {"mpeg4", "h264", "msmpeg4v3", "msmpeg4v2", "wmv1", "wmv2", "h263", "mpeg1video", "mpeg2video", "mjpeg",
      "flv1", "rv10", "rv20", "huffyuv", "ffv1"},
     {"mp3", "aac", "mp2", "ac3", "pcm_s16le", "pcm_u8", "wmav2", "wmav1", "vorbis"},
     true},
    {".mov", "mov", {"mov"}, "mov",
     Mp4FamilyVideo,
     {"aac", "mp3", "ac3", "alac", "pcm_s16le", "pcm_s16be"}},
    {".mp4", "mp4", {"mp4"}, "mp4",
     Mp4FamilyVideo,
     {"aac", "mp3", "ac3", "alac"}},
    // RealMedia holds RealVideo; the dialect's only audio for it is AC-3 ("dnet").
    {".rm", "rm", {"rm"}, "rm",
     {"rv10", "rv20"},
     {"ac3", "aac"}},
    // An MPEG program stream holds MPEG audio and AC-3, not AAC.
    {".mpg", "mpeg", {"mpeg", "mpeg1", "vob", "dvd", "svcd", "vcd"}, "mpeg",
     {"mpeg1video", "mpeg2video", "mpeg4", "h264"},
     {"mp2", "mp3", "ac3"}},
    {".mpeg", "mpeg", {"mpeg", "mpeg1", "vob", "dvd", "svcd", "vcd"}, "mpeg",
     {"mpeg1video", "mpeg2video", "mpeg4", "h264"},
     {"mp2", "mp3", "ac3"}},
    {".flv", "flv", {"flv"}, "flv",
     {"flv1", "h264", "h263"},
     {"mp3", "aac", "pcm_s16le"}},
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
