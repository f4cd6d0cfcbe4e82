#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace videoservice {

// The pace of one body at a byte rate: when its bytes are due, and how many go at a time. A rate of 0
// means no limit.
class Pacer
{
public:
    using Clock = std::chrono::steady_clock;

    Pacer(std::uint64_t bytesPerSecond, Clock::time_point start);

    bool paced() const { return m_rate != 0; }
    // The size of one piece: about a twentieth of a second's worth when paced.
    std::size_t pieceSize() const;
    // When the body may have sent `sentSoFar` bytes.
    Clock::time_point due(std::uint64_t sentSoFar) const;

private:
    std::uint64_t m_rate;
    Clock::time_point m_start;
};

} // namespace videoservice
