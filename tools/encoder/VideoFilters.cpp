/*
 * Builds the text of one ffmpeg -vf value: a yadif deinterlacer, an fps filter where the rate
 * changes, then either the fitting filters for a fixed frame or a scale to square pixels. The
 * frame's numbers are spliced into ffmpeg expressions, so dar and sar are read from each input.
 * sameFrameRate compares two rates within a relative tolerance.
 */
#include "VideoFilters.h"

#include <cmath>

namespace {

std::string deinterlacing(const std::optional<FrameRate> &newRate)
{
    // Without a new rate yadif keeps one picture per frame; with one, each field becomes a picture
    // for fps to choose from.
    if (!newRate)
        return "yadif=deint=interlaced";
    return "yadif=mode=send_field:deint=interlaced,fps=" + newRate->text();
}

} // namespace

std::string fittingFilters(PictureSize frame, int pixelWidth, int pixelHeight)
{
    const std::string width = std::to_string(frame.width), height = std::to_string(frame.height);
    const bool square = pixelWidth == pixelHeight;
    const std::string pixel =
        square ? "" : "(" + std::to_string(pixelWidth) + "/" + std::to_string(pixelHeight) + ")";
    // The frame's display aspect, and the picture's (dar: its pixel aspect taken as 1 where it is
    // not stated) in the frame's pixels.
    const std::string frameAspect = "(" + width + (square ? "" : "*" + pixel) + "/" + height + ")";
    const std::string inPixels = square ? "dar" : "(dar/" + pixel + ")";
    const std::string fills = "lt(abs(dar/" + frameAspect + "-1)," + std::to_string(FillTolerance) + ")";
    const std::string wider = "gt(dar," + frameAspect + ")";
    // Square pixels, frame 320x240, source 16:9: dar/frameAspect is 1.33, outside the tolerance,
    // and dar is wider, so w is 320 and h is 2*round(320/1.778/2) = 180, padded by 30 rows above
    // and below.
    const std::string w = "if(" + fills + "," + width + ",if(" + wider + "," + width + ",max(2,2*round("
        + height + "*" + inPixels + "/2))))";
    const std::string h = "if(" + fills + "," + height + ",if(" + wider + ",max(2,2*round(" + width + "/"
        + inPixels + "/2))," + height + "))";
    const std::string sar = square ? "1" : std::to_string(pixelWidth) + "/" + std::to_string(pixelHeight);
    return "scale=w='" + w + "':h='" + h + "',setsar=" + sar + ",pad=" + width + ":" + height
        + ":(ow-iw)/2:(oh-ih)/2:black";
}

std::string videoFilterChain(const std::optional<FrameRate> &newRate, const PictureShape &shape)
{
    std::string chain = deinterlacing(newRate);
    if (shape.frame)
        return chain + "," + fittingFilters(*shape.frame, shape.pixelWidth, shape.pixelHeight);
    if (shape.squareWidthMultiple > 0) {
        const std::string multiple = std::to_string(shape.squareWidthMultiple);
        // With multiple 16, iw 720 at sar 64/45 gives 1024, which is 64 sixteens; max keeps the
        // width at least one multiple.
        return chain + ",scale=w='if(eq(sar,1),iw,max(" + multiple + "," + multiple + "*round(iw*sar/"
            + multiple + ")))':h=ih,setsar=1";
    }
    return chain;
}

bool sameFrameRate(const FrameRate &a, const FrameRate &b)
{
    // Measured against b: 30000/1001 and 29.97 pass, while 30 and 29.97 differ by 0.03 against
    // 0.015 and do not.
    return std::fabs(a.perSecond() - b.perSecond()) <= b.perSecond() * 0.0005;
}
