#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A picture size in pixels.
struct PictureSize
{
    int width = 0;
    int height = 0;

    bool operator==(const PictureSize &) const = default;
    std::string text() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// The largest side a picture may have.
inline constexpr int LargestSide = 1 << 16;

// One side: whole digits from 1 to LargestSide; nothing for anything else.
std::optional<int> parsePictureSide(std::string_view text);
// "320x240" (as -s gives it); nothing for anything else (ffmpeg's size names among them).
std::optional<PictureSize> parsePictureSize(std::string_view text);

// The picture sizes an encoder takes.
struct SizeRule
{
    int widthMultiple = 1; // the width must be a multiple of this
    int heightMultiple = 1;
    std::vector<PictureSize> onlySizes = {}; // not empty: only these sizes

    bool any() const { return widthMultiple == 1 && heightMultiple == 1 && onlySizes.empty(); }
    bool takes(PictureSize size) const;
};

// The size the rule takes that is nearest to size: the asked size itself when the rule takes it.
// For multiples, each side goes to the multiple below or above it, whichever pair keeps the aspect
// ratio best (then the one that changes the size least); for a list of sizes, the one whose sides
// differ least from the asked sides, by ratio.
PictureSize nearestAcceptedSize(const SizeRule &rule, PictureSize size);
