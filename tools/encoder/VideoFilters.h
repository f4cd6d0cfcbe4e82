#pragma once

#include "FrameRate.h"
#include "PictureSize.h"

#include <optional>
#include <string>

// How the picture is given the output's frame.
struct PictureShape
{
    // The frame size the command fixes: the picture is fitted inside it at its display aspect, the
    // rest padded black, with square pixels (devices ignore a stated pixel aspect). Not set: the
    // picture keeps the source's size and display aspect.
    std::optional<PictureSize> frame = {};
    // The pixel aspect the codec's decoders read at that frame size, as width:height (H.263's standard
    // sizes have 12:11 pixels by definition); the picture is fitted at the frame's display aspect.
    int pixelWidth = 1, pixelHeight = 1;
    // Where the picture keeps the source's size: its height stays, and its width is scaled to square
    // pixels, to a multiple of this (a source with square pixels passes as it is); 0: neither.
    int squareWidthMultiple = 0;
};

// The video filters of every conversion, as one -vf value, ahead of the scaling that -s adds:
// - yadif with deint=interlaced: the pictures the source marks as interlaced are deinterlaced, the
//   progressive ones pass as they are. Devices show only whole pictures, and an interlaced picture
//   shown whole is combed; a progressive one run through a deinterlacer is only blurred.
// - with a new frame rate, yadif makes one picture of each field (mode=send_field), and the fps
//   filter then takes for each output frame the picture nearest its time: no picture stands where
//   another belongs, so the sound stays with it (the plain -r drops and repeats frames by its own
//   reckoning, up to 150 ms off at 11 frames a second), and a field nearer in time than its frame
//   is the better picture.
// - the picture's shape (PictureShape). A pixel aspect the source does not state is taken as square,
//   as every player takes it (ffmpeg's filters read an unknown one as 1).
// newRate: the output's frame rate where it differs from the source's (or the source's is not known).
std::string videoFilterChain(const std::optional<FrameRate> &newRate, const PictureShape &shape = {});

// The filters that fit a picture of any display aspect inside frame (of pixels pixelWidth:pixelHeight
// wide): scaled to the frame's width or its height, whichever the aspect allows, with even sides,
// centred and padded black. A display aspect within FillTolerance of the frame's fills it (a bar of a
// pixel or two helps no one).
std::string fittingFilters(PictureSize frame, int pixelWidth = 1, int pixelHeight = 1);
inline constexpr double FillTolerance = 0.02;

// Rates that differ by no more than 0.05 % (29.97 and 30000/1001): no frame is dropped or repeated
// in a video of half an hour.
bool sameFrameRate(const FrameRate &a, const FrameRate &b);
