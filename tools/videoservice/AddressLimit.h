#pragma once

#include "http/Address.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace videoservice {

// At most `perAddress` connections open at once from one client address; this machine's own addresses
// (127.0.0.1 and ::1) are not counted.
//
// admit() is the accept policy, asked before the HTTP library makes the connection; opened() comes
// once it has, on the same thread, and closed() when it ends. Between the two first calls the
// connection holds a slot of its address, so that connections accepted at once on several threads
// cannot pass the limit together; a slot whose connection was never made (the library failed to make
// it) is given back at the next admit() on that thread.
//
// The connections of all counted addresses together are bounded too (`othersInAll`), below the total the
// HTTP library takes, so that room is always kept for this machine's own user: a connection from
// 127.0.0.1 or ::1 is never refused here, and neither is the first connection from an address that holds
// none (up to `firstsInAll` in all, between the two).
class AddressLimit
{
public:
    explicit AddressLimit(std::size_t perAddress, std::size_t othersInAll = SIZE_MAX, std::size_t firstsInAll = SIZE_MAX)
        : m_perAddress(perAddress)
        , m_othersInAll(othersInAll)
        , m_firstsInAll(std::max(firstsInAll, othersInAll))
    { }

    // Sets the bounds for all counted addresses together (before any connection comes).
    void setInAll(std::size_t othersInAll, std::size_t firstsInAll)
    {
        m_othersInAll = othersInAll;
        m_firstsInAll = std::max(firstsInAll, othersInAll);
    }

    enum class Admission {
        Taken,
        TooManyFromAddress, // the address holds perAddress connections
        TooManyInAll, // the counted addresses hold othersInAll connections together
    };
    Admission decide(const http::Address &client);
    bool admit(const http::Address &client) { return decide(client) == Admission::Taken; }
    void opened(const http::Address &client);
    void closed(const http::Address &client);

    // Connections open (or held) from the address of `client` now.
    std::size_t openFrom(const http::Address &client) const;
    // Connections open (or held) from all counted addresses together.
    std::size_t openFromOthers() const;

private:
    struct Count
    {
        std::size_t open = 0;
        std::size_t held = 0;
    };
    static bool counted(const http::Address &client) { return !client.isOwnLoopback() && !client.empty(); }
    void releaseHeld(); // the calling thread's held slot, with m_mutex locked
    void forget(std::map<http::Address, Count, http::ByHost>::iterator entry);

    std::size_t m_perAddress;
    std::size_t m_othersInAll;
    std::size_t m_firstsInAll;
    std::size_t m_others = 0; // open and held from counted addresses
    mutable std::mutex m_mutex;
    std::map<http::Address, Count, http::ByHost> m_counts;
};

} // namespace videoservice
