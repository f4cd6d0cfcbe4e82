/*
 * Counts connections per client host in a map, with a running total m_others over all counted
 * hosts, all under one mutex. decide reserves a held slot and records it in a thread-local, opened
 * turns that slot into an open count, and closed drops one; the next decide on the same thread
 * gives back a slot that never reached opened. Entries are erased once they hold nothing.
 */
#include "AddressLimit.h"

#include <optional>

namespace videoservice {

namespace {

// The slot the calling thread holds: whose limit, and for which address.
struct HeldSlot
{
    const AddressLimit *owner = nullptr;
    http::Address address;
};
thread_local HeldSlot held;

} // namespace

void AddressLimit::forget(std::map<http::Address, Count, http::ByHost>::iterator entry)
{
    if (entry->second.open == 0 && entry->second.held == 0)
        m_counts.erase(entry);
}

void AddressLimit::releaseHeld()
{
    if (held.owner != this)
        return;
    held.owner = nullptr;
    const auto entry = m_counts.find(held.address);
    if (entry != m_counts.end() && entry->second.held > 0) {
        --entry->second.held;
        --m_others;
        forget(entry);
    }
}

AddressLimit::Admission AddressLimit::decide(const http::Address &client)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Gives back this thread's earlier slot first, so a connection the library never made stops
    // counting before the new decision.
    releaseHeld();
    if (!counted(client))
        return Admission::Taken;
    Count &count = m_counts[client];
    const std::size_t holds = count.open + count.held;
    // With othersInAll 100, firstsInAll 110 and 105 held in all, a host holding nothing is taken
    // but one already holding a connection is refused.
    const Admission admission = holds >= m_perAddress     ? Admission::TooManyFromAddress
        : m_others >= (holds == 0 ? m_firstsInAll : m_othersInAll) ? Admission::TooManyInAll
                                                                   : Admission::Taken;
    if (admission != Admission::Taken) {
        forget(m_counts.find(client));
        return admission;
    }
    ++count.held;
    ++m_others;
    held = {this, client};
    return Admission::Taken;
}

void AddressLimit::opened(const http::Address &client)
{
    if (!counted(client))
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Only a slot held for this host becomes an open count; a held slot for another host stays
    // until this thread's next decide.
    if (held.owner == this && held.address.sameHost(client))
        releaseHeld();
    ++m_counts[client].open;
    ++m_others;
}

void AddressLimit::closed(const http::Address &client)
{
    if (!counted(client))
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_counts.find(client);
    if (entry == m_counts.end() || entry->second.open == 0)
        return;
    --entry->second.open;
    --m_others;
    forget(entry);
}

std::size_t AddressLimit::openFrom(const http::Address &client) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_counts.find(client);
    return entry == m_counts.end() ? 0 : entry->second.open + entry->second.held;
}

} // namespace videoservice

namespace videoservice {

std::size_t AddressLimit::openFromOthers() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_others;
}

} // namespace videoservice
