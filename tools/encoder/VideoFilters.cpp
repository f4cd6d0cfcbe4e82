#include "VideoFilters.h"

#include <cmath>

std::string videoFilterChain(const std::optional<FrameRate> &newRate)
{
    if (!newRate)
        return "yadif=deint=interlaced";
    return "yadif=mode=send_field:deint=interlaced,fps=" + newRate->text();
}

bool sameFrameRate(const FrameRate &a, const FrameRate &b)
{
    return std::fabs(a.perSecond() - b.perSecond()) <= b.perSecond() * 0.0005;
}
