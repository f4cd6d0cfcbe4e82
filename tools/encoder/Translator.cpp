#include "Translator.h"

#include "CodecTable.h"
#include "ContainerTable.h"
#include "DialectTable.h"
#include "StreamLevels.h"
#include "VideoFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

constexpr long MaxAskedRate = 1000000000; // far above any audio sample rate

// Where the output's frame rate is not known (the source could not be probed): a low rate, so that
// a keyframe interval reckoned from it stays within its seconds and a frame size limit holds.
constexpr FrameRate UnknownRate {10, 1};

using Kind = EncoderCatalog::Kind;

struct ResolvedEncoder
{
    std::string encoder;
    std::string codec;
    std::string tag; // FourCC tag to give with it, if any
};

bool isPlainNumber(const std::string &value)
{
    if (value.empty() || value.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    return std::count(value.begin(), value.end(), '.') <= 1 && value != ".";
}

const char *kindName(Kind kind)
{
    return kind == Kind::Video ? "video" : "audio";
}

class Translator
{
public:
    Translator(const LegacyCommand &command, const EncoderCatalog &catalog, const SourceFacts &source)
        : m_command(command)
        , m_catalog(catalog)
        , m_container(containerForPath(command.dest))
        , m_sourceSize(source.size)
        , m_sourceRate(source.frameRate)
    { }

    Translation run();

private:
    std::optional<ResolvedEncoder> resolve(const std::string &requested, Kind kind);
    std::optional<ResolvedEncoder> firstHeld(Kind kind, const std::string &except);
    std::optional<ResolvedEncoder> firstPresentChoice(const std::string &name, Kind kind, bool noteFallback);
    void addFormat();
    void addCodec(const std::optional<ResolvedEncoder> &resolved, Kind kind);
    void addOption(const LegacyOption &option);
    void addSampleRate(const std::string &value);
    void addSize(const std::string &value);
    void addSourceSize();
    void addKeyframeInterval(const EncoderTraits &traits);
    void addSameQuality(const EncoderTraits &video);
    void addVideoFilters();
    void addProfile();
    void adoptCarrier();
    std::optional<PictureSize> outputSize() const;
    std::optional<long long> videoKbitCeiling() const;
    FrameRate heldRate(FrameRate rate) const;
    std::optional<FrameRate> askedRate() const;
    FrameRate outputRate();
    bool quantiserFixed(const EncoderTraits &video) const;
    bool encodesVideo() const { return m_video && m_video->encoder != "copy" && !m_videoLeftOut; }
    const SizeRule &videoSizeRule() const { return encoderTraits(m_video ? m_video->encoder : "").sizes; }
    bool holds(Kind kind, const std::string &codec) const;
    void note(const std::string &text) { m_out.notes.push_back("cnvrtWin32: " + text); }
    void add(std::string_view name, const std::string &value)
    {
        m_out.args.emplace_back(name);
        m_out.args.push_back(value);
    }

    const LegacyCommand &m_command;
    const EncoderCatalog &m_catalog;
    const Container *m_container;
    std::optional<PictureSize> m_sourceSize;
    std::optional<FrameRate> m_sourceRate;
    std::optional<ResolvedEncoder> m_video;
    std::optional<ResolvedEncoder> m_audio;
    bool m_videoLeftOut = false;
    std::optional<PictureSize> m_frameSize; // the size -s fixes, as the encoder takes it
    Translation m_out;
};

bool Translator::holds(Kind kind, const std::string &codec) const
{
    if (!m_container)
        return true;
    return kind == Kind::Video ? m_container->holdsVideoCodec(codec) : m_container->holdsAudioCodec(codec);
}

// The first encoder at hand for a codec name; says so when it is not the name's first choice.
std::optional<ResolvedEncoder> Translator::firstPresentChoice(const std::string &name, Kind kind,
                                                              bool noteFallback)
{
    std::string codec = name;
    std::vector<EncoderChoice> choices {{name, ""}};
    if (const CodecAlias *alias = findCodecAlias(name)) {
        codec = std::string(alias->codec);
        choices = alias->choices;
    } else if (const EncoderCatalog::Entry *entry = m_catalog.find(name)) {
        codec = entry->codec;
    }
    for (const EncoderChoice &choice : choices) {
        const EncoderCatalog::Entry *entry = m_catalog.find(std::string(choice.encoder));
        if (!entry || entry->kind != kind)
            continue;
        if (noteFallback && choice.encoder != choices.front().encoder) {
            note("this ffmpeg has no " + std::string(choices.front().encoder) + " encoder; using "
                 + std::string(choice.encoder)
                 + (choice.tagInFourCCContainers.empty()
                        ? std::string()
                        : " tagged " + std::string(choice.tagInFourCCContainers))
                 + " for " + name);
        }
        return ResolvedEncoder {std::string(choice.encoder), codec,
                                std::string(choice.tagInFourCCContainers)};
    }
    return std::nullopt;
}

std::optional<ResolvedEncoder> Translator::firstHeld(Kind kind, const std::string &except)
{
    if (!m_container)
        return std::nullopt;
    const auto &codecs = kind == Kind::Video ? m_container->videoCodecs : m_container->audioCodecs;
    for (std::string_view codec : codecs) {
        if (codec == except)
            continue;
        if (auto resolved = firstPresentChoice(std::string(codec), kind, false))
            return resolved;
    }
    return std::nullopt;
}

std::optional<ResolvedEncoder> Translator::resolve(const std::string &requested, Kind kind)
{
    if (requested == "copy")
        return ResolvedEncoder {"copy", "", ""};

    std::string codec = requested;
    if (const CodecAlias *alias = findCodecAlias(requested))
        codec = std::string(alias->codec);
    else if (const EncoderCatalog::Entry *entry = m_catalog.find(requested))
        codec = entry->codec;

    if (!holds(kind, codec)) {
        if (auto substitute = firstHeld(kind, codec)) {
            note(std::string(m_container->extension) + " cannot hold " + requested + " " + kindName(kind)
                 + "; using " + substitute->encoder + " instead");
            return substitute;
        }
    } else if (auto resolved = firstPresentChoice(requested, kind, true)) {
        return resolved;
    } else if (auto substitute = firstHeld(kind, codec)) {
        note("this ffmpeg has no " + requested + " encoder; using " + substitute->encoder + " instead");
        return substitute;
    }
    // Nothing better at hand: ffmpeg is given the name and says what it makes of it.
    note("no " + std::string(kindName(kind)) + " encoder found for " + requested
         + "; passing it on as it is");
    return ResolvedEncoder {requested, codec, ""};
}

void Translator::addFormat()
{
    std::string asked = m_command.valueOf("-f");
    if (!m_container) {
        if (!asked.empty())
            add("-f", asked);
        return;
    }
    if (!asked.empty()
        && std::find(m_container->formats.begin(), m_container->formats.end(), asked)
            == m_container->formats.end())
        note("-f " + asked + " left out: " + std::string(m_container->extension) + " is written as "
             + std::string(m_container->muxer));
    add("-f", std::string(m_container->muxer));
}

void Translator::addCodec(const std::optional<ResolvedEncoder> &resolved, Kind kind)
{
    if (!resolved)
        return;
    add(kind == Kind::Video ? "-c:v" : "-c:a", resolved->encoder);
    std::string tagOption = kind == Kind::Video ? "-vtag" : "-atag";
    if (!resolved->tag.empty() && m_container && m_container->fourCCTags && !m_command.has(tagOption))
        add(kind == Kind::Video ? "-tag:v" : "-tag:a", resolved->tag);
    const EncoderTraits &traits = encoderTraits(resolved->encoder);
    for (std::string_view extra : traits.extraArgs)
        m_out.args.emplace_back(extra);
    if (kind != Kind::Video) {
        // The encoder's own default, named: the muxer states it in the file's headers (an MP3's Info
        // frame), and without it states a bit rate the stream does not have.
        if (!traits.defaultBitrate.empty() && !m_command.has("-ab"))
            add("-b:a", std::string(traits.defaultBitrate));
        return;
    }
    if (!quantiserFixed(traits)) {
        for (std::string_view extra : traits.rateArgs)
            m_out.args.emplace_back(extra);
    }
    // A container that keeps no picture times shows B-frames out of their place.
    if (traits.bFrames && m_container && !m_container->timesBFrames) {
        add("-bf", "0");
        for (std::string_view extra : traits.withoutBFramesArgs)
            m_out.args.emplace_back(extra);
    }
    addKeyframeInterval(traits);
}

// Whether a fixed quantiser rules the video encoder: "same quality" (but where the muxer limits the
// frame size, which makes it a bit rate: addSameQuality) or a quantiser scale the encoder takes.
bool Translator::quantiserFixed(const EncoderTraits &video) const
{
    if (video.quality != QualityControl::Quantiser)
        return false;
    const bool sameQuality = m_command.has("-sameq") && !(m_container && m_container->largestFrame > 0);
    return sameQuality || m_command.has("-qscale");
}

// The rate -r asks for, when it is a plain rate.
std::optional<FrameRate> Translator::askedRate() const
{
    if (!m_command.has("-r"))
        return std::nullopt;
    const std::optional<FrameRate> rate = parseFrameRate(exactFrameRate(m_command.valueOf("-r")));
    return rate ? std::optional<FrameRate>(heldRate(*rate)) : std::nullopt;
}

// A rate the container's header can state: where it states whole rates only, the nearest whole one
// (29.97 is 30, 23.976 is 24), which the fps filter makes, so that each picture keeps its time.
FrameRate Translator::heldRate(FrameRate rate) const
{
    if (!m_container || !m_container->wholeFrameRates || rate.numerator % rate.denominator == 0)
        return rate;
    return FrameRate {std::max(1LL, std::llround(rate.perSecond())), 1};
}

// The output's frame rate: the one asked for, else the source's.
FrameRate Translator::outputRate()
{
    if (m_command.has("-r"))
        return askedRate().value_or(UnknownRate);
    if (!m_sourceRate) {
        m_out.needsSourceRate = true;
        return UnknownRate;
    }
    return heldRate(*m_sourceRate);
}

void Translator::addKeyframeInterval(const EncoderTraits &traits)
{
    if (traits.keyframeSeconds <= 0 || m_command.has("-g"))
        return;
    int frames = outputRate().framesIn(traits.keyframeSeconds);
    if (traits.longestGroup > 0)
        frames = std::min(frames, traits.longestGroup);
    add("-g", std::to_string(frames));
}

// The old -sameq: the encoder's own high-quality setting. Where the muxer takes frames up to a size
// only (RealMedia), a fixed quantiser would make larger frames of a detailed picture: the encoder
// then keeps its lowest quantiser (2, as -sameq) under a rate control whose buffer no frame can
// outgrow, at a bit rate above what that quantiser spends.
void Translator::addSameQuality(const EncoderTraits &video)
{
    if (video.quality == QualityControl::Quantiser && m_container && m_container->largestFrame > 0) {
        const long long buffer = m_container->largestFrame / 12 * 11 * 8; // bits, a margin for the packet
        // ffmpeg wants the buffer to hold at least one frame's share of the bit rate.
        const FrameRate rate = outputRate();
        const long long bitrate = buffer * rate.numerator / rate.denominator * 9 / 10;
        add("-b:v", std::to_string(bitrate));
        add("-maxrate", std::to_string(bitrate));
        add("-bufsize", std::to_string(buffer));
    } else if (video.quality == QualityControl::Quantiser) {
        add("-q:v", std::string(video.highQuality));
    } else if (video.quality == QualityControl::RateFactor) {
        add("-crf", std::string(video.highQuality));
    } else {
        note("-sameq left out: no quality setting known for "
             + (m_video ? m_video->encoder : std::string("ffmpeg's default encoder")));
    }
}

// Every picture the source marks as interlaced is deinterlaced (others pass untouched), and a frame
// rate change goes through the fps filter, which keeps each picture at its time.
void Translator::addVideoFilters()
{
    if (!encodesVideo())
        return;
    std::optional<FrameRate> newRate = askedRate();
    if (newRate && !m_sourceRate)
        m_out.needsSourceRate = true; // perhaps the source has the rate already
    if (!newRate && m_sourceRate && m_container && m_container->wholeFrameRates)
        newRate = heldRate(*m_sourceRate);
    if (!newRate && !m_sourceRate && m_container && m_container->wholeFrameRates)
        m_out.needsSourceRate = true; // the source's rate may be one the header cannot state
    if (newRate && m_sourceRate && sameFrameRate(*newRate, *m_sourceRate))
        newRate.reset(); // -r changes nothing; each frame keeps its first field
    PictureShape shape;
    shape.frame = m_frameSize;
    shape.pixelWidth = encoderTraits(m_video->encoder).pixelWidth;
    shape.pixelHeight = encoderTraits(m_video->encoder).pixelHeight;
    if (!m_command.has("-s"))
        shape.squareWidthMultiple = std::max(2, videoSizeRule().widthMultiple);
    add("-vf", videoFilterChain(newRate, shape));
    // The filters run in one thread: at a downloaded video's sizes a deinterlacer or scaler split
    // over threads spends longer handing its slices over than computing them (20 s of an interlaced
    // 640x360 source to Zune WMV: 3.1 s of ffmpeg's time with a filter thread per CPU, 1.9 s with one).
    add("-filter_threads", "1");
}

void Translator::addSampleRate(const std::string &value)
{
    const std::vector<int> *rates = m_audio ? &encoderTraits(m_audio->encoder).sampleRates : nullptr;
    char *end = nullptr;
    // Held within a range where the distances below cannot overflow: a rate beyond it is as far from
    // every rate the encoder takes as the range's end.
    const long asked = std::clamp(std::strtol(value.c_str(), &end, 10), -MaxAskedRate, MaxAskedRate);
    if (!rates || rates->empty() || end == value.c_str() || *end != '\0'
        || std::find(rates->begin(), rates->end(), asked) != rates->end()) {
        add("-ar", value);
        return;
    }
    int nearest = rates->front();
    for (int rate : *rates) {
        long distance = std::labs(rate - asked), best = std::labs(nearest - asked);
        if (distance < best || (distance == best && rate > nearest))
            nearest = rate;
    }
    note(m_audio->encoder + " cannot take " + value + " Hz; using " + std::to_string(nearest) + " Hz");
    add("-ar", std::to_string(nearest));
}

void Translator::addSize(const std::string &value)
{
    const std::optional<PictureSize> asked = parsePictureSize(value);
    const SizeRule &rule = videoSizeRule();
    if (!asked || rule.takes(*asked)) {
        m_frameSize = asked;
        add("-s", value);
        return;
    }
    const PictureSize size = nearestAcceptedSize(rule, *asked);
    m_frameSize = size;
    note(m_video->encoder + " cannot take " + value + "; using " + size.text());
    add("-s", size.text());
}

// Without -s the picture keeps the source's size, which the encoder may not take.
void Translator::addSourceSize()
{
    const SizeRule &rule = videoSizeRule();
    if (rule.any() || m_command.has("-s"))
        return;
    if (!m_sourceSize) {
        m_out.needsSourceSize = true;
        return;
    }
    if (rule.takes(*m_sourceSize))
        return;
    const PictureSize size = nearestAcceptedSize(rule, *m_sourceSize);
    note(m_video->encoder + " cannot take the source's " + m_sourceSize->text() + "; using " + size.text());
    add("-s", size.text());
}

void Translator::addOption(const LegacyOption &option)
{
    if (!option.known) {
        m_out.args.push_back(option.name);
        return;
    }
    const DialectRule *rule = findDialectRule(option.name);
    if (!rule || rule->handling == Handling::Codec || rule->handling == Handling::Format
        || rule->handling == Handling::Target)
        return;
    if (rule->stream == Stream::Video && m_videoLeftOut)
        return;

    const std::string value = option.value.value_or(std::string());
    const EncoderTraits &video = encoderTraits(m_video ? m_video->encoder : std::string());
    const bool sameQuality = m_command.has("-sameq") && video.quality != QualityControl::None;
    switch (rule->handling) {
    case Handling::AsIs:
        add(rule->modernName, value);
        break;
    case Handling::KiloBits:
        if (rule->name == "-ab" && m_audio && encoderTraits(m_audio->encoder).fixedBitrate)
            break; // PCM: the rate and channels fix it
        if (rule->name == "-b" && sameQuality)
            break; // a fixed quality makes the bit rate moot, as -sameq did
        add(rule->modernName, isPlainNumber(value) ? value + "k" : value);
        break;
    case Handling::KiloBytes:
        add(rule->modernName, isPlainNumber(value) ? value + "KiB" : value);
        break;
    case Handling::FrameRate:
        if (const std::optional<FrameRate> held = askedRate())
            add(rule->modernName, held->text());
        else
            add(rule->modernName, std::string(exactFrameRate(value)));
        break;
    case Handling::Size:
        addSize(value);
        break;
    case Handling::SampleRate:
        addSampleRate(value);
        break;
    case Handling::Quantiser:
        if (sameQuality)
            break;
        if (video.quality == QualityControl::Quantiser)
            add(rule->modernName, value);
        else
            note("-qscale " + value + " left out: "
                 + (m_video ? m_video->encoder : std::string("the encoder")) + " takes no quantiser scale");
        break;
    case Handling::SameQuality:
        addSameQuality(video);
        break;
    case Handling::Deinterlace:
        break; // every conversion deinterlaces what is interlaced (addVideoFilters)
    case Handling::Codec:
    case Handling::Format:
    case Handling::Target:
        break;
    }
}

// A video codec that the destination's container writes in a way players misread goes into the
// container of the same extension that carries it (MPEG-4 video under .mpg: a transport stream).
void Translator::adoptCarrier()
{
    if (!m_video || !m_container)
        return;
    const Container *carrier = containerFor(m_command.dest, m_video->codec);
    if (carrier && carrier != m_container) {
        note(std::string(m_container->extension) + " with " + m_video->codec + " video is written as "
             + std::string(carrier->muxer) + ", which players read as " + m_video->codec);
        m_container = carrier;
    }
}

// The picture size of the output: the one -s fixes, else the source's, where known.
std::optional<PictureSize> Translator::outputSize() const
{
    if (m_command.has("-s"))
        return m_frameSize;
    return m_sourceSize;
}

// The most kbit/s the video may run at: the rate control's ceiling, else its bit rate; nothing where a
// fixed quantiser rules it.
std::optional<long long> Translator::videoKbitCeiling() const
{
    const EncoderTraits &traits = encoderTraits(m_video ? m_video->encoder : std::string());
    if (quantiserFixed(traits) || (m_command.has("-sameq") && traits.quality != QualityControl::None))
        return std::nullopt;
    std::optional<long long> ceiling;
    for (const char *option : {"-b", "-maxrate"}) {
        const std::string value = m_command.valueOf(option);
        if (!m_command.has(option) || !isPlainNumber(value))
            continue;
        const long long kbit = std::llround(std::strtod(value.c_str(), nullptr));
        ceiling = std::max(ceiling.value_or(0), kbit);
    }
    return ceiling;
}

// The profile and level each stream states, as its size, rate and bit rate need: a decoder refuses a
// stream that claims less than it asks (ffmpeg's mpeg4 writes Simple Profile level 1 by itself).
void Translator::addProfile()
{
    if (!encodesVideo() || m_command.has("-profile") || m_command.has("-level"))
        return;
    const std::optional<PictureSize> size = outputSize();
    if (m_video->encoder == "mpeg4" && size) {
        const StreamDemand demand {*size, outputRate(), videoKbitCeiling()};
        if (const std::optional<int> level = mpeg4SimpleLevel(demand)) {
            add("-profile:v", "0"); // Simple Profile
            add("-level", std::to_string(*level));
        }
    } else if (m_video->encoder == "libx264" && size && m_container && !m_container->timesBFrames) {
        add("-profile:v", h264DeviceProfile(*size));
    }
}

Translation Translator::run()
{
    m_out.args = {"-hide_banner", "-nostdin", "-loglevel",     "error", "-nostats",
                  "-progress",    "pipe:3",   "-stats_period", "0.2"};
    add("-i", mediaPathArgument(m_command.source));
    m_out.overwriteArg = m_out.args.size();
    m_out.args.push_back(m_command.overwrite ? "-y" : "-n");
    if (m_command.has("-target"))
        add("-target", m_command.valueOf("-target"));

    const bool videoAsked = m_command.has("-vcodec") || m_command.has("-s");
    m_videoLeftOut = m_container && !m_container->holdsVideo();
    if (!m_videoLeftOut) {
        std::string asked = m_command.valueOf("-vcodec");
        m_video = asked.empty() ? firstHeld(Kind::Video, "") : resolve(asked, Kind::Video);
        adoptCarrier();
    }
    addFormat();

    if (m_videoLeftOut) {
        m_out.args.push_back("-vn");
        auto isVideoOption = [](const LegacyOption &option) {
            const DialectRule *rule = option.known ? findDialectRule(option.name) : nullptr;
            return rule && rule->stream == Stream::Video;
        };
        if (std::any_of(m_command.options.begin(), m_command.options.end(), isVideoOption))
            note(std::string(m_container->extension) + " holds no video; the video settings are left out");
    } else {
        addCodec(m_video, Kind::Video);
        addSourceSize();
        m_out.expectVideo = videoAsked;
    }

    std::string askedAudio = m_command.valueOf("-acodec");
    m_audio = askedAudio.empty() ? firstHeld(Kind::Audio, "") : resolve(askedAudio, Kind::Audio);
    addCodec(m_audio, Kind::Audio);

    for (const LegacyOption &option : m_command.options) {
        addOption(option);
        if (!option.known && option.name == "-an")
            m_out.audioWanted = false;
        if (!option.known && option.name == "-vn")
            m_out.expectVideo = false;
    }
    addProfile();
    addVideoFilters();

    m_out.args.push_back(mediaPathArgument(m_command.dest));
    if (m_container) {
        m_out.probedAs = std::string(m_container->probedAs);
        m_out.muxerArgs.assign(m_container->muxerArgs.begin(), m_container->muxerArgs.end());
        m_out.holdsTitle = m_container->holdsTitle;
    }
    return m_out;
}

} // namespace

std::vector<std::string> Translation::argsTitled(const std::string &title) const
{
    std::vector<std::string> all = args;
    std::vector<std::string> before = muxerArgs;
    if (holdsTitle && !title.empty()) {
        before.push_back("-metadata");
        before.push_back("title=" + title);
    }
    all.insert(all.end() - 1, before.begin(), before.end());
    return all;
}

std::vector<std::string> Translation::argsWritingTo(const std::string &pathArgument, const std::string &title) const
{
    std::vector<std::string> written = argsTitled(title);
    written[overwriteArg] = "-n";
    written.back() = pathArgument;
    return written;
}

std::string titleFromSource(const std::string &sourcePath)
{
    const std::size_t slash = sourcePath.find_last_of('/');
    std::string name = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string mediaPathArgument(const std::string &path)
{
    return !path.empty() && path.front() == '/' ? path : "file:" + path;
}

Translation translateCommand(const LegacyCommand &command, const EncoderCatalog &catalog,
                             const SourceFacts &source)
{
    return Translator(command, catalog, source).run();
}

Translation translateCommand(const LegacyCommand &command, const EncoderCatalog &catalog,
                             std::optional<PictureSize> sourceSize)
{
    return Translator(command, catalog, SourceFacts {.size = sourceSize}).run();
}
