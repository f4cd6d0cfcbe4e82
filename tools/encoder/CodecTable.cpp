#include "CodecTable.h"

#include <algorithm>

namespace {

const std::vector<CodecAlias> CodecAliases = {
    {"mp3", "mp3", {{"libmp3lame", ""}, {"libshine", ""}}},
    {"xvid", "mpeg4", {{"libxvid", ""}, {"mpeg4", "xvid"}}},
    {"h264", "h264", {{"libx264", ""}}},
    {"hevc", "hevc", {{"libx265", ""}}},
    {"amr_nb", "amr_nb", {{"libopencore_amrnb", ""}}},
    {"amr_wb", "amr_wb", {{"libvo_amrwbenc", ""}}},
    {"msmpeg4v3", "msmpeg4v3", {{"msmpeg4", ""}}},
    {"vorbis", "vorbis", {{"libvorbis", ""}, {"vorbis", ""}}},
};

const std::vector<int> Mpeg1AudioRates = {44100, 48000, 32000, 22050, 24000, 16000};
const std::vector<int> Mp3Rates = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
const std::vector<int> AacRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};

// H.263 in its first form has five picture sizes.
const SizeRule H263Sizes = {.onlySizes = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}}};
// 4:2:0 pictures in these encoders need even sides.
const SizeRule EvenSides = {.widthMultiple = 2, .heightMultiple = 2};
const SizeRule MultiplesOf4 = {.widthMultiple = 4, .heightMultiple = 4};

const std::vector<EncoderTraits> Traits = {
    // Video encoders with a fixed quantiser; 2 is the old "same quality" setting's nearest today.
    {.encoder = "mpeg4", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "libxvid", .quality = QualityControl::Quantiser, .highQuality = "2", .sizes = EvenSides},
    {.encoder = "h263", .quality = QualityControl::Quantiser, .highQuality = "2", .sizes = H263Sizes},
    {.encoder = "h263p", .quality = QualityControl::Quantiser, .highQuality = "2", .sizes = MultiplesOf4},
    {.encoder = "mpeg1video", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "mpeg2video", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "msmpeg4", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "msmpeg4v2", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "wmv1",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .sizes = {.widthMultiple = 2}},
    {.encoder = "wmv2",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .sizes = {.widthMultiple = 2}},
    {.encoder = "rv10",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .sizes = {.widthMultiple = 16, .heightMultiple = 16}},
    {.encoder = "rv20", .quality = QualityControl::Quantiser, .highQuality = "2", .sizes = MultiplesOf4},
    {.encoder = "flv", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "mjpeg", .quality = QualityControl::Quantiser, .highQuality = "2"},
    // x264 has no quantiser scale; a rate factor of 18 is its near-transparent setting. Devices
    // and most players want 4:2:0, which x264 would not pick by itself for every source.
    {.encoder = "libx264",
     .quality = QualityControl::RateFactor,
     .highQuality = "18",
     .extraArgs = {"-pix_fmt", "yuv420p"},
     .sizes = EvenSides},
    {.encoder = "libx265",
     .quality = QualityControl::RateFactor,
     .highQuality = "20",
     .extraArgs = {"-pix_fmt", "yuv420p"},
     .sizes = EvenSides},
    // Audio encoders.
    {.encoder = "libmp3lame", .sampleRates = Mp3Rates},
    {.encoder = "libshine", .sampleRates = {44100, 48000, 32000}},
    {.encoder = "aac", .sampleRates = AacRates},
    {.encoder = "mp2", .sampleRates = Mpeg1AudioRates},
    {.encoder = "libtwolame", .sampleRates = Mpeg1AudioRates},
    {.encoder = "ac3", .sampleRates = {48000, 44100, 32000}},
    {.encoder = "libopencore_amrnb", .sampleRates = {8000}},
    {.encoder = "libvo_amrwbenc", .sampleRates = {16000}},
    {.encoder = "libopus", .sampleRates = {48000, 24000, 16000, 12000, 8000}},
    {.encoder = "pcm_s16le", .fixedBitrate = true},
    {.encoder = "pcm_s16be", .fixedBitrate = true},
    {.encoder = "pcm_u8", .fixedBitrate = true},
    {.encoder = "pcm_s24le", .fixedBitrate = true},
    {.encoder = "pcm_s32le", .fixedBitrate = true},
    {.encoder = "pcm_f32le", .fixedBitrate = true},
    {.encoder = "pcm_alaw", .fixedBitrate = true},
    {.encoder = "pcm_mulaw", .fixedBitrate = true},
};

struct RateSpelling
{
    std::string_view decimal;
    std::string_view fraction;
};

constexpr RateSpelling NtscRates[] = {
    {"23.976", "24000/1001"},
    {"23.98", "24000/1001"},
    {"29.97", "30000/1001"},
    {"59.94", "60000/1001"},
};

} // namespace

const CodecAlias *findCodecAlias(std::string_view name)
{
    auto it = std::find_if(CodecAliases.begin(), CodecAliases.end(),
                           [name](const CodecAlias &alias) { return alias.name == name; });
    return it == CodecAliases.end() ? nullptr : &*it;
}

const EncoderTraits &encoderTraits(std::string_view encoder)
{
    static const EncoderTraits none;
    auto it = std::find_if(Traits.begin(), Traits.end(),
                           [encoder](const EncoderTraits &traits) { return traits.encoder == encoder; });
    return it == Traits.end() ? none : *it;
}

std::string_view exactFrameRate(std::string_view rate)
{
    for (const RateSpelling &spelling : NtscRates) {
        if (spelling.decimal == rate)
            return spelling.fraction;
    }
    return rate;
}
