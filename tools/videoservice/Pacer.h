#pragma once

#include "StopSignal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace videoservice {

// Paces one response body to a byte rate by sleeping before each piece until the bytes sent so far
// are due. A rate of 0 means no limit.
class Pacer
{
public:
    Pacer(std::uint64_t bytesPerSecond, const StopSignal &stop);

    // The size of one piece written at a time: about a twentieth of a second's worth when paced.
    std::size_t pieceSize() const;
    // Waits until `sentSoFar` bytes are due; false when the service stops meanwhile.
    bool waitTurn(std::uint64_t sentSoFar) const;

private:
    std::uint64_t m_rate;
    const StopSignal &m_stop;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace videoservice
