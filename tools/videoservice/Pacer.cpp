#include "Pacer.h"

#include <algorithm>

namespace videoservice {

namespace {
constexpr std::size_t LargestPiece = 64 * 1024;
}

Pacer::Pacer(std::uint64_t bytesPerSecond, const StopSignal &stop)
    : m_rate(bytesPerSecond)
    , m_stop(stop)
    , m_start(std::chrono::steady_clock::now())
{ }

std::size_t Pacer::pieceSize() const
{
    if (m_rate == 0)
        return LargestPiece;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(m_rate / 20, 1, LargestPiece));
}

bool Pacer::waitTurn(std::uint64_t sentSoFar) const
{
    if (m_rate == 0)
        return !m_stop.raised();
    const auto due = m_start
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
            static_cast<double>(sentSoFar) / static_cast<double>(m_rate)));
    const auto left = due - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return !m_stop.raised();
    return m_stop.sleepFor(left);
}

} // namespace videoservice
