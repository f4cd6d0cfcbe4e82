/*
 * Turns a byte rate into piece sizes and due times for one body, counted from its start.
 */
#include "Pacer.h"

#include <algorithm>

namespace videoservice {

namespace {
constexpr std::size_t LargestPiece = 64 * 1024;
}

Pacer::Pacer(std::uint64_t bytesPerSecond, Clock::time_point start)
    : m_rate(bytesPerSecond)
    , m_start(start)
{ }

std::size_t Pacer::pieceSize() const
{
    if (m_rate == 0)
        return LargestPiece;
    // At 1000 bytes/s a piece is 50 bytes; at 20 bytes/s or less it is 1 byte; from 1,310,720
    // bytes/s up it is capped at 64 KiB.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(m_rate / 20, 1, LargestPiece));
}

Pacer::Clock::time_point Pacer::due(std::uint64_t sentSoFar) const
{
    if (m_rate == 0)
        return m_start;
    // For example, 1,000,000 bytes at 500,000 bytes/s are due 2 s after the start; without a rate,
    // every byte is due at the start.
    return m_start
        + std::chrono::duration_cast<Clock::duration>(
               std::chrono::duration<double>(static_cast<double>(sentSoFar) / static_cast<double>(m_rate)));
}

} // namespace videoservice
