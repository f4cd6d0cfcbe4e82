#include "StreamLevels.h"

namespace {

struct Level
{
    int value; // the level as ffmpeg's -level gives it (profile_and_level_indication's low bits)
    long long macroblocks; // a frame's, at most
    long long macroblocksPerSecond;
    long long kbitPerSecond;
};

// MPEG-4 Part 2 Simple Profile (ISO/IEC 14496-2, Annex N), level 1 upward; 4 stands for 4a.
constexpr Level SimpleLevels[] = {
    {1, 99, 1485, 64},      {2, 396, 5940, 128},    {3, 396, 11880, 384},
    {4, 1200, 36000, 4000}, {5, 1620, 40500, 8000}, {6, 3600, 108000, 12000},
};

// The portable players' screen that plays Baseline only.
constexpr PictureSize BaselineLargest {320, 240};

} // namespace

std::optional<int> mpeg4SimpleLevel(const StreamDemand &demand)
{
    const long long macroblocks = (demand.size.width + 15LL) / 16 * ((demand.size.height + 15LL) / 16);
    const double perSecond = double(macroblocks) * demand.rate.perSecond();
    const long long kbit = demand.kbitPerSecond.value_or(UnknownRateKbit);
    for (const Level &level : SimpleLevels) {
        if (macroblocks <= level.macroblocks && perSecond <= double(level.macroblocksPerSecond) + 0.5
            && kbit <= level.kbitPerSecond)
            return level.value;
    }
    return std::nullopt;
}

std::string h264DeviceProfile(PictureSize size)
{
    const bool fits = size.width <= BaselineLargest.width && size.height <= BaselineLargest.height;
    return fits ? "baseline" : "main";
}
