#include "CodecTable.h"

#include <algorithm>

namespace {

const std::vector<CodecAlias> CodecAliases = {
    {"mp3", "mp3", {{"libmp3lame", ""}, {"libshine", ""}}},
    // In AVI the FourCC is what the name promises: XVID for xvid, DIVX for ffmpeg's MPEG-4 (its own
    // FMP4 is refused by the players certified for DivX).
    {"xvid", "mpeg4", {{"libxvid", "XVID"}, {"mpeg4", "XVID"}}},
    {"mpeg4", "mpeg4", {{"mpeg4", "DIVX"}}},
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

// H.263 and the codecs built on it (and MPEG-1) leave the inverse transform's rounding to the
// decoder, so a picture predicted from predicted pictures drifts from the encoder's: each block must
// be coded afresh within 132 pictures, which a keyframe at least that often ensures.
constexpr int DriftLimit = 132;

// Windows Media Video 8 refreshes a still picture's detail only with a keyframe (wmv2 below).
constexpr double WmvKeyframeSeconds = 5;

// The options that make ffmpeg's own encoders code as well as they can at the bit rate or quantiser
// the command fixes. Each changes only how the encoder chooses among what the plain stream syntax
// has (so every decoder of the codec plays the result), measured on moving, still and interlaced
// sources at the presets' sizes and rates (docs/presets.md), within twice the plain time:
//   -mbd rd       each macroblock's mode by rate and distortion, not by the smallest residue
//   -trellis 1    the quantised coefficients chosen by rate and distortion (trellis search)
//   -cmp 2 -subcmp 2   motion search scored by the transformed (SATD) difference, not the plain one
//   -flags +mv4+aic    four motion vectors per macroblock and AC prediction: MPEG-4 Simple Profile
//                      tools, which every MPEG-4 player decodes
//   -bf 0         no B-frames: AVI cannot time them, and the iPOD, iPhone and PSP play only the
//                 Simple Profile
// What did not pay: -mbd rd for libxvid, mpeg1video and wmv2 (no gain, or a loss, for up to twice
// the time); trellis for mpeg1video, which loses 0.05-1 dB at a fixed quantiser; two passes (the
// bit rate met, but less quality than one tuned pass, at more than twice the time).
const std::vector<std::string_view> Mpeg4Tuning = {"-bf",      "0", "-flags",  "+mv4", "-mbd", "rd",
                                                   "-trellis", "1", "-subcmp", "2"};
const std::vector<std::string_view> XvidTuning = {"-bf", "0", "-flags", "+mv4", "-trellis", "1"};
// libxvid's one-pass rate control starts at a coarse quantiser and finds the bit rate's own within
// about a second; the first keyframe, coded before that, stays blurred in the predicted pictures of a
// still scene until the next one. A second keyframe one second in is coded at the settled quantiser
// (+0.8-0.9 dB on a still picture at 216 and 512 kbit/s, 0.03-0.06 dB less on a moving one, at the
// same bit rate; half a second is too early).
const std::vector<std::string_view> XvidRateStart = {"-force_key_frames", "1"};
// Baseline H.263 (the 3GPP profile 0 phones play): none of its annexes, so no +mv4 or +aic. Its
// macroblocks may step the quantiser by up to 2 (DQUANT, in the baseline syntax): -mpv_flags +qp_rd
// picks each one's by rate and distortion (+0.3 dB on a moving picture at 176x144 and 120 kbit/s;
// nothing for mpeg4 at the presets' sizes).
const std::vector<std::string_view> H263Tuning = {"-mbd",    "rd", "-trellis",   "1",     "-cmp", "2",
                                                  "-subcmp", "2",  "-mpv_flags", "+qp_rd"};
const std::vector<std::string_view> Mpeg1Tuning = {"-cmp", "2", "-subcmp", "2"};
const std::vector<std::string_view> TrellisTuning = {"-trellis", "1", "-cmp", "2", "-subcmp", "2"};

const std::vector<EncoderTraits> Traits = {
    // Video encoders with a fixed quantiser; 2 is the old "same quality" setting's nearest today.
    {.encoder = "mpeg4",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .extraArgs = Mpeg4Tuning,
     .keyframeSeconds = KeyframeSeconds},
    {.encoder = "libxvid",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .extraArgs = XvidTuning,
     .rateArgs = XvidRateStart,
     .sizes = EvenSides,
     .keyframeSeconds = KeyframeSeconds},
    {.encoder = "h263",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .extraArgs = H263Tuning,
     .sizes = H263Sizes,
     .keyframeSeconds = KeyframeSeconds,
     .longestGroup = DriftLimit,
     // Its five sizes have pixels 12:11 wide by the standard (a 176x144 picture shows as 4:3), and its
     // baseline syntax has no place for another pixel aspect.
     .pixelWidth = 12,
     .pixelHeight = 11},
    {.encoder = "h263p",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .extraArgs = H263Tuning,
     .sizes = MultiplesOf4,
     .keyframeSeconds = KeyframeSeconds,
     .longestGroup = DriftLimit},
    {.encoder = "mpeg1video",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .extraArgs = Mpeg1Tuning,
     .keyframeSeconds = KeyframeSeconds,
     .longestGroup = DriftLimit},
    {.encoder = "mpeg2video", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "msmpeg4", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "msmpeg4v2", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "wmv1",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .sizes = {.widthMultiple = 2}},
    // Windows Media Video 8 fixes its inverse transform exactly: no drift, no limit of its own. At the
    // quantiser of "same quality" trellis gains it 2.2 dB on a moving picture but takes 6 times as
    // long on a detailed still one (4 times the untuned run), and -cmp 2 -subcmp 2 add 0.04 dB for 2.6
    // times the time: there it runs untuned. At a bit rate it keeps trellis (without, a still picture
    // at its lowest quantiser loses 1.4 dB), but not -cmp 2 -subcmp 2 (0.07 dB for a tenth more
    // time). Its predicted pictures lose a still picture's fine detail at the lowest quantiser: a
    // keyframe every 5 s gives it back (+0.35 dB at a bit rate, +0.2 dB at "same quality" for 30 %
    // more bits), and at a bit rate trellis takes a quarter less time than over 10 s groups.
    {.encoder = "wmv2",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .rateArgs = {"-trellis", "1"},
     .sizes = {.widthMultiple = 2},
     .keyframeSeconds = WmvKeyframeSeconds},
    {.encoder = "rv10",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .sizes = {.widthMultiple = 16, .heightMultiple = 16}},
    {.encoder = "rv20",
     .quality = QualityControl::Quantiser,
     .highQuality = "2",
     .extraArgs = TrellisTuning,
     .sizes = MultiplesOf4,
     .keyframeSeconds = KeyframeSeconds,
     .longestGroup = DriftLimit},
    {.encoder = "flv", .quality = QualityControl::Quantiser, .highQuality = "2"},
    {.encoder = "mjpeg", .quality = QualityControl::Quantiser, .highQuality = "2"},
    // x264 has no quantiser scale; a rate factor of 18 is its near-transparent setting. Devices
    // and most players want 4:2:0, which x264 would not pick by itself for every source. Without
    // B-frames (AVI) its "slow" search with 8 reference frames, every partition and trellis in every
    // decision wins back the 0.8 dB they gave a moving picture at 320x240 and 1500 kbit/s, at 1.7
    // times the time; "slower" adds only its finest sub-pixel search, 0.01 dB for 1.9 times.
    {.encoder = "libx264",
     .quality = QualityControl::RateFactor,
     .highQuality = "18",
     .extraArgs = {"-pix_fmt", "yuv420p"},
     .sizes = EvenSides,
     .bFrames = true,
     .withoutBFramesArgs = {"-preset", "slow", "-refs", "8", "-partitions", "all", "-trellis", "2"}},
    {.encoder = "libx265",
     .quality = QualityControl::RateFactor,
     .highQuality = "20",
     .extraArgs = {"-pix_fmt", "yuv420p"},
     .sizes = EvenSides,
     .bFrames = true},
    // Audio encoders.
    // LAME's and shine's default, 128 kbit/s: without it ffmpeg's MP3 muxer writes the Info frame
    // at the lowest bit rate its data fits in (64 kbit/s), which tag readers take for the stream's.
    {.encoder = "libmp3lame", .sampleRates = Mp3Rates, .defaultBitrate = "128k"},
    {.encoder = "libshine", .sampleRates = {44100, 48000, 32000}, .defaultBitrate = "128k"},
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
