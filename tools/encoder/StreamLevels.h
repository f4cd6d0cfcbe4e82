#pragma once

#include "FrameRate.h"
#include "PictureSize.h"

#include <optional>
#include <string>

// What a video stream asks of its decoder: the levels of a profile are ceilings on these.
struct StreamDemand
{
    PictureSize size;
    FrameRate rate;
    // The most kbit/s the stream may run at; not known where a fixed quantiser rules it.
    std::optional<long long> kbitPerSecond = std::nullopt;
};

// Where a fixed quantiser rules the bit rate: what the level must allow (a quantiser of 2 at the
// presets' sizes runs at up to 6 Mbit/s).
inline constexpr long long UnknownRateKbit = 8000;

// The MPEG-4 Part 2 Simple Profile level (the value of -level for ffmpeg's mpeg4 encoder) whose
// frame size, macroblock rate and bit rate hold the stream; nothing where none does.
std::optional<int> mpeg4SimpleLevel(const StreamDemand &demand);

// The H.264 profile for a device that plays what it is given in AVI: constrained Baseline within the
// portable players' 320x240 (the Zune decodes only Baseline), Main above it (the PSP decodes Main up
// to level 3.0, which x264 stays within at the PSP's 368x208 by itself).
std::string h264DeviceProfile(PictureSize size);
