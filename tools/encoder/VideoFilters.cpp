#include "VideoFilters.h"

std::string videoFilterChain(const std::optional<FrameRate> &newRate)
{
    if (!newRate)
        return "yadif=deint=interlaced";
    return "yadif=mode=send_field:deint=interlaced,fps=" + newRate->text();
}
