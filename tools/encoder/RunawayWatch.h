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
