#pragma once

#include "http/Address.h"

#include <cstddef>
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
class AddressLimit
{
public:
    explicit AddressLimit(std::size_t perAddress)
        : m_perAddress(perAddress)
    { }

    bool admit(const http::Address &client);
    void opened(const http::Address &client);
    void closed(const http::Address &client);

    // Connections open (or held) from the address of `client` now.
    std::size_t openFrom(const http::Address &client) const;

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
    mutable std::mutex m_mutex;
    std::map<http::Address, Count, http::ByHost> m_counts;
};

} // namespace videoservice
