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
        forget(entry);
    }
}

bool AddressLimit::admit(const http::Address &client)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    releaseHeld();
    if (!counted(client))
        return true;
    Count &count = m_counts[client];
    if (count.open + count.held >= m_perAddress) {
        forget(m_counts.find(client));
        return false;
    }
    ++count.held;
    held = {this, client};
    return true;
}

void AddressLimit::opened(const http::Address &client)
{
    if (!counted(client))
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (held.owner == this && held.address.sameHost(client))
        releaseHeld();
    ++m_counts[client].open;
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
    forget(entry);
}

std::size_t AddressLimit::openFrom(const http::Address &client) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_counts.find(client);
    return entry == m_counts.end() ? 0 : entry->second.open + entry->second.held;
}

} // namespace videoservice
