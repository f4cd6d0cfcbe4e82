// The encoder front end's reading of the older option dialect and its translation for ffmpeg. No
// crash and no hang; every argument given to ffmpeg that starts with "-" is one of the front end's
// own option names (its fixed arguments, the dialect table's modern names, an encoder's extra
// arguments), or a token the command line itself held as an option or an option's value, never a
// file name; and the file names change nothing but the two arguments that stand for them (the
// destination's extension aside, which picks the container).
//
// Input: four bytes choosing which of 32 encoders the installed ffmpeg has, then the arguments
// (after the program's name), cut at NUL bytes.

#include "FuzzTarget.h"

#include "encoder/CodecTable.h"
#include "encoder/DialectTable.h"
#include "encoder/EncoderCatalog.h"
#include "encoder/LegacyCommand.h"
#include "encoder/PictureSize.h"
#include "encoder/Translator.h"

#include <algorithm>
#include <array>
#include <set>

namespace {

// Lines of "ffmpeg -hide_banner -encoders" (Debian's ffmpeg 5.1).
constexpr std::array<std::string_view, 32> EncoderLines = {
    " V..... flv                  FLV / Sorenson Spark / Sorenson H.263 (Flash Video) (codec flv1)",
    " V..... h263                 H.263 / H.263-1996",
    " V.S... h263p                H.263+ / H.263-1998 / H.263 version 2",
    " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)",
    " V....D libx265              libx265 H.265 / HEVC (codec hevc)",
    " VFS... mjpeg                MJPEG (Motion JPEG)",
    " V.S... mpeg1video           MPEG-1 video",
    " V.S... mpeg2video           MPEG-2 video",
    " V.S... mpeg4                MPEG-4 part 2",
    " V..... libxvid              libxvidcore MPEG-4 part 2 (codec mpeg4)",
    " V..... msmpeg4v2            MPEG-4 part 2 Microsoft variant version 2",
    " V..... msmpeg4              MPEG-4 part 2 Microsoft variant version 3 (codec msmpeg4v3)",
    " V..... rv10                 RealVideo 1.0",
    " V..... rv20                 RealVideo 2.0",
    " V..... svq1                 Sorenson Vector Quantizer 1 / Sorenson Video 1 / SVQ1",
    " V....D libtheora            libtheora Theora (codec theora)",
    " V..... wmv1                 Windows Media Video 7",
    " V..... wmv2                 Windows Media Video 8",
    " A..... aac                  AAC (Advanced Audio Coding)",
    " A....D ac3                  ATSC A/52A (AC-3)",
    " A..... mp2                  MP2 (MPEG audio layer 2)",
    " A....D libmp3lame           libmp3lame MP3 (MPEG audio layer 3) (codec mp3)",
    " A....D libshine             libshine MP3 (MPEG audio layer 3) (codec mp3)",
    " A....D pcm_s16be            PCM signed 16-bit big-endian",
    " A....D pcm_s16le            PCM signed 16-bit little-endian",
    " A....D pcm_u8               PCM unsigned 8-bit",
    " A....D real_144             RealAudio 1.0 (14.4K) (codec ra_144)",
    " A..X.. vorbis               Vorbis",
    " A....D libvorbis            libvorbis (codec vorbis)",
    " A..... wmav2                Windows Media Audio 2",
    " A..... libopencore_amrnb    OpenCORE AMR-NB (Adaptive Multi-Rate Narrow-Band) (codec amr_nb)",
    " A..... libvo_amrwbenc       Android VisualOn AMR-WB (Adaptive Multi-Rate Wide-Band) (codec amr_wb)",
};

constexpr std::array<std::string_view, 20> DialectNames = {
    "-b", "-r",      "-s",       "-vcodec",      "-vtag",  "-aspect", "-bt",   "-f",  "-target", "-bufsize",
    "-g", "-qscale", "-maxrate", "-deinterlace", "-sameq", "-acodec", "-atag", "-ab", "-ar",     "-ac",
};

// The option names the front end writes of its own accord.
constexpr std::array<std::string_view, 19> OwnNames = {
    "-hide_banner", "-nostdin", "-loglevel", "-nostats", "-progress", "-stats_period",  "-i",
    "-y",           "-n",       "-target",   "-f",       "-vn",       "-filter_threads", "-c:v",
    "-c:a",         "-tag:v",   "-tag:a",    "-q:v",     "-crf",
};

std::string wordOf(std::string_view line)
{
    const std::size_t start = line.find_first_not_of(' ', 8);
    return std::string(line.substr(start, line.find(' ', start) - start));
}

std::set<std::string> tableNames()
{
    std::set<std::string> names(OwnNames.begin(), OwnNames.end());
    for (std::string_view name : DialectNames) {
        if (const DialectRule *rule = findDialectRule(name); rule && !rule->modernName.empty())
            names.emplace(rule->modernName);
    }
    for (std::string_view line : EncoderLines) {
        const EncoderTraits &traits = encoderTraits(wordOf(line));
        for (const auto *args : {&traits.extraArgs, &traits.rateArgs, &traits.withoutBFramesArgs}) {
            for (std::string_view extra : *args) {
                if (extra.starts_with('-'))
                    names.emplace(extra);
            }
        }
    }
    return names;
}

// The arguments with the two that stand for the source and the destination named as such.
std::vector<std::string> withPathsNamed(std::vector<std::string> args, const LegacyCommand &command)
{
    const auto input = std::find(args.begin(), args.end(), "-i");
    FUZZ_CHECK(input != args.end() && input + 1 != args.end());
    FUZZ_CHECK(*(input + 1) == mediaPathArgument(command.source));
    *(input + 1) = "<source>";
    FUZZ_CHECK(!args.empty() && args.back() == mediaPathArgument(command.dest));
    args.back() = "<destination>";
    return args;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint32_t present = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24;
    std::string listing = "Encoders:\n V..... = Video\n A..... = Audio\n ------\n";
    for (std::size_t i = 0; i < EncoderLines.size(); ++i) {
        if (present & (1u << i))
            listing.append(EncoderLines[i]).append("\n");
    }
    const EncoderCatalog catalog = EncoderCatalog::parse(listing);

    const std::vector<std::string> arguments = fuzz::pieces(fuzz::text(data + 4, size - 4));
    const posix::Result<LegacyCommand> command = parseLegacyCommand(arguments);
    if (!command) {
        FUZZ_CHECK(!command.failure().text.empty());
        return 0;
    }
    const Translation translation = translateCommand(*command, catalog);
    FUZZ_CHECK(translation.args.back() == mediaPathArgument(command->dest));
    FUZZ_CHECK(!mediaPathArgument(command->source).starts_with('-'));
    FUZZ_CHECK(!mediaPathArgument(command->dest).starts_with('-'));

    static const std::set<std::string> ownNames = tableNames();
    std::set<std::string> given;
    for (const LegacyOption &option : command->options) {
        if (!option.known)
            given.insert(option.name);
        if (option.value)
            given.insert(*option.value);
    }
    const std::vector<std::string> named = withPathsNamed(translation.args, *command);
    for (const std::string &argument : named) {
        if (argument.starts_with('-'))
            FUZZ_CHECK(ownNames.count(argument) != 0 || given.count(argument) != 0);
    }
    // Translated again with the source's picture size, as a run does when the encoder has size rules:
    // the size the translator chooses is its own text, never an option.
    if (translation.needsSourceSize) {
        const PictureSize source {1 + data[0] % 200 * 7, 1 + data[1] % 200 * 5};
        const Translation sized = translateCommand(*command, catalog, source);
        for (const std::string &argument : withPathsNamed(sized.args, *command)) {
            if (argument.starts_with('-'))
                FUZZ_CHECK(ownNames.count(argument) != 0 || given.count(argument) != 0);
        }
    }

    // Other file names, the same extension: the same translation but for the paths themselves.
    LegacyCommand renamed = *command;
    renamed.source = "/source";
    const std::size_t slash = command->dest.find_last_of("/\\");
    const std::size_t dot = command->dest.rfind('.');
    renamed.dest = "/destination";
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        renamed.dest += command->dest.substr(dot);
    const Translation other = translateCommand(renamed, catalog);
    FUZZ_CHECK(withPathsNamed(other.args, renamed) == named);
    FUZZ_CHECK(other.probedAs == translation.probedAs);
    FUZZ_CHECK(other.expectVideo == translation.expectVideo && other.audioWanted == translation.audioWanted);
    return 0;
}
