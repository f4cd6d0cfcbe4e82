#pragma once

#include "FrameRate.h"

#include <optional>
#include <string>

// The video filters of every conversion, as one -vf value, ahead of the scaling that -s adds:
// - yadif with deint=interlaced: the pictures the source marks as interlaced are deinterlaced, the
//   progressive ones pass as they are. Devices show only whole pictures, and an interlaced picture
//   shown whole is combed; a progressive one run through a deinterlacer is only blurred.
// - with a new frame rate, yadif makes one picture of each field (mode=send_field), and the fps
//   filter then takes for each output frame the picture nearest its time: no picture stands where
//   another belongs, so the sound stays with it (the plain -r drops and repeats frames by its own
//   reckoning, up to 150 ms off at 11 frames a second), and a field nearer in time than its frame
//   is the better picture.
// newRate: the output's frame rate where it differs from the source's (or the source's is not known).
std::string videoFilterChain(const std::optional<FrameRate> &newRate);

// Rates that differ by no more than 0.05 % (29.97 and 30000/1001): no frame is dropped or repeated
// in a video of half an hour.
bool sameFrameRate(const FrameRate &a, const FrameRate &b);
