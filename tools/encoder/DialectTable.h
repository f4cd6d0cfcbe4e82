#pragma once

#include <string_view>

// The older option dialect, option by option: what each becomes for today's ffmpeg.
enum class Handling {
    AsIs, // same value under the modern name
    KiloBits, // a plain number meant kbit/s: "360" becomes "360k"
    KiloBytes, // a plain number meant KiB (the old buffer size): "128" becomes "128KiB"
    FrameRate, // NTSC decimals become exact fractions
    Size, // kept when the video encoder takes it, else the nearest size it takes
    SampleRate, // kept when the audio encoder takes it, else the nearest rate it takes
    Quantiser, // only for encoders with a quantiser scale
    SameQuality, // the removed -sameq: the encoder's own high-quality setting
    Deinterlace, // the removed -deinterlace: the yadif filter
    Codec, // resolved against the encoders at hand and the container
    Format, // the container always follows the destination's extension
    Target, // given first, so that the container and codecs chosen here still win over it
};

enum class Stream { Video, Audio, Container };

struct DialectRule
{
    std::string_view name; // as the converter writes it
    std::string_view modernName; // what ffmpeg takes today (unused for Codec and Format)
    Handling handling;
    Stream stream;
};

const DialectRule *findDialectRule(std::string_view name);
