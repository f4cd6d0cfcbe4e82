#pragma once

#include "http/Address.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace videoservice {

// The connections open now, each with its client and the time it was accepted, until its request head
// has come. sweep() cuts those whose head has not come within the limit. A Handle has id() and cut()
// (http::Connection in the service); cut() is only ever called under the table's lock, which closed()
// takes too, so a connection is never cut after the library has closed it.
template<typename Handle>
class OpenConnections
{
public:
    using Clock = std::chrono::steady_clock;

    explicit OpenConnections(Clock::duration headLimit)
        : m_headLimit(headLimit)
    { }

    void opened(Handle connection, const http::Address &client, Clock::time_point now)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open.insert_or_assign(connection.id(), Entry {connection, client, now, false});
    }

    // The request's head has come: the connection is no longer watched for it.
    void headComplete(Handle connection)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto entry = m_open.find(connection.id()); entry != m_open.end())
            entry->second.headComplete = true;
    }

    // The client of a connection that has ended (nothing for one that was never opened here).
    std::optional<http::Address> closed(Handle connection)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_open.find(connection.id());
        if (entry == m_open.end())
            return std::nullopt;
        const http::Address client = entry->second.client;
        m_open.erase(entry);
        return client;
    }

    // Cuts each connection opened longer than the limit ago whose head has not come (once): their
    // clients.
    std::vector<http::Address> sweep(Clock::time_point now)
    {
        std::vector<http::Address> cut;
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &[id, entry] : m_open) {
            if (entry.headComplete || entry.cut || now - entry.opened < m_headLimit)
                continue;
            entry.connection.cut();
            entry.cut = true;
            cut.push_back(entry.client);
        }
        return cut;
    }

    std::size_t size() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_open.size();
    }

private:
    struct Entry
    {
        Handle connection;
        http::Address client;
        Clock::time_point opened;
        bool headComplete = false;
        bool cut = false;
    };

    Clock::duration m_headLimit;
    mutable std::mutex m_mutex;
    std::unordered_map<std::uintptr_t, Entry> m_open;
};

} // namespace videoservice
