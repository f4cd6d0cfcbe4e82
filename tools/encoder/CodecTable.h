#pragma once

#include "PictureSize.h"

#include <span>
#include <string_view>
#include <vector>

// How the dialect's codec names and today's encoders fit together. Pure data; Translator.cpp
// makes the decisions from it.

// One way to make a codec: an encoder and what it needs besides (the xvid tag for mpeg4).
struct EncoderChoice
{
    std::string_view encoder = {};
    std::string_view tagInFourCCContainers = {}; // empty: none; given only where the container uses tags
};

// A codec name as the dialect writes it (or as a container lists it), the codec it stands for,
// and the encoders that make it, best first. A name not listed here is taken as an encoder name.
struct CodecAlias
{
    std::string_view name;
    std::string_view codec;
    std::vector<EncoderChoice> choices;
};

const CodecAlias *findCodecAlias(std::string_view name);

// How an encoder is told to keep a high or fixed quality.
enum class QualityControl {
    None, // neither; -qscale and -sameq are left out
    Quantiser, // -q:v N (the old -qscale)
    RateFactor, // -crf N
};

// A keyframe at least this often: a player seeks to within this much, and a damaged frame spoils
// no more than this; players of the DivX family allow at most this distance.
inline constexpr double KeyframeSeconds = 10;

struct EncoderTraits
{
    std::string_view encoder = {};
    QualityControl quality = QualityControl::None;
    std::string_view highQuality = {}; // the value that stands for the old -sameq
    bool fixedBitrate = false; // PCM: the bit rate follows from rate and channels
    std::vector<int> sampleRates = {}; // empty: any rate
    std::vector<std::string_view> extraArgs = {}; // always given with this encoder, right after it
    // Given after those only where a bit rate rules the encoder, not a fixed quantiser ("same
    // quality", -qscale): what pays at a bit rate but costs too much time at a quantiser of 2.
    std::vector<std::string_view> rateArgs = {};
    SizeRule sizes = {}; // the picture sizes it takes
    // At least one keyframe this often, unless the command gives -g; 0: as the encoder places them.
    double keyframeSeconds = 0;
    bool bFrames = false; // makes B-frames unless told not to
    // Given with -bf 0 where the container cannot time B-frames: the search that wins back what the
    // B-frames would have given.
    std::vector<std::string_view> withoutBFramesArgs = {};
    int longestGroup = 0; // the most frames from one keyframe to the next; 0: no limit of its own
    // An audio encoder's bit rate where the command names none: the encoder's own default, which the
    // muxer then states rightly in the file's headers.
    std::string_view defaultBitrate = {};
    // The pixel aspect its decoders read in every size it takes (width:height); 1:1 where it writes
    // the one it is given.
    int pixelWidth = 1, pixelHeight = 1;
};

// Traits of an encoder; encoders not in the table have none of them (any rate, no quality option).
const EncoderTraits &encoderTraits(std::string_view encoder);

// Frame rates written as decimals that stand for the NTSC fractions.
std::string_view exactFrameRate(std::string_view rate);
