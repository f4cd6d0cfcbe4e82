#pragma once

#include <optional>
#include <string>
#include <string_view>

// A frame rate as a fraction of whole numbers, as ffmpeg and ffprobe write it ("30000/1001", "25/1")
// or as a plain number ("11", "29.97").
struct FrameRate
{
    long long numerator = 0;
    long long denominator = 1;

    double perSecond() const { return double(numerator) / double(denominator); }
    std::string text() const;
    // The most frames that fit into the given seconds (at least one).
    int framesIn(double seconds) const;
};

// Whole digits with at most one '.' or one '/' between them; the rate must lie above 0 and at most
// MaxFrameRate. Anything else (ffmpeg's rate names, expressions) is not read.
std::optional<FrameRate> parseFrameRate(std::string_view text);

inline constexpr double MaxFrameRate = 1000;
