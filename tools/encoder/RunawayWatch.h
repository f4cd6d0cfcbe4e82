#pragma once

#include <string_view>

// Whether a conversion has run away from its source: ffmpeg's frame rate filter fills every gap
// between two time stamps with copies of the last frame, so a few frames whose time stamps jump by
// hours would become hours of output while the progress keeps moving (and the stall watch never
// fires). Fed ffmpeg's -progress lines ("frame=", "dup_frames="), it tells when the copies are both
// many (more than Copies) and nearly all of the output (over Share copies to every frame read).
// A real video of a low or changing frame rate has a copy or two for each frame, far below that.
class RunawayWatch
{
public:
    static constexpr long long Copies = 25 * 60 * 10; // ten minutes at 25 frames a second
    static constexpr long long Share = 50;

    void feed(std::string_view line);
    bool ranAway() const;
    long long copies() const { return m_copies; }
    long long framesRead() const { return m_frames - m_copies + m_dropped; }

private:
    long long m_frames = 0;
    long long m_copies = 0;
    long long m_dropped = 0;
};

// Whether a source claims far more time than its bytes can hold: a download longer than
// SparseAfter seconds with fewer than SparseBitsPerSecond on average (the poorest sound a video
// service served still takes 8000) has time stamps that jump by hours, or a sample rate of a few
// hertz, and its conversion would fill hours with copies or stretch a resampler to gigabytes.
struct SourceDensity
{
    static constexpr double SparseAfter = 600; // seconds
    static constexpr double SparseBitsPerSecond = 2000;

    static bool tooSparse(double seconds, long long bytes)
    {
        return seconds > SparseAfter && double(bytes) * 8 < SparseBitsPerSecond * seconds;
    }
};
