#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

struct sockaddr;

namespace videoservice::http {

// The address of one end of a connection: an IPv4 or IPv6 address and a port. An IPv4 address that
// reaches an IPv6 socket (::ffff:a.b.c.d) is the IPv4 address, so that each machine has one address.
class Address
{
public:
    Address() = default;
    // From a socket address of the system; an address of another family is the empty address.
    static Address of(const sockaddr *address);
    // From text such as "127.0.0.2" or "::1"; the empty address when the text is not one.
    static Address parse(const std::string &text, int port = 0);

    bool empty() const { return m_family == Family::None; }
    // "127.0.0.1", "::1"; empty for the empty address.
    std::string host() const;
    int port() const { return m_port; }
    // This machine's own loopback address, 127.0.0.1 or ::1 (other 127.x.y.z addresses do not count).
    bool isOwnLoopback() const;
    // The same machine address, whatever the ports.
    bool sameHost(const Address &other) const { return m_family == other.m_family && m_bytes == other.m_bytes; }
    // Orders by machine address only, so that an address is the key of the connections from one machine.
    std::strong_ordering hostOrder(const Address &other) const;

private:
    enum class Family { None, V4, V6 };
    Family m_family = Family::None;
    std::array<std::uint8_t, 16> m_bytes {}; // V4: the first 4
    int m_port = 0;
};

// Orders addresses by their machine address alone, for maps of connections per machine.
struct ByHost
{
    bool operator()(const Address &a, const Address &b) const { return a.hostOrder(b) < 0; }
};

} // namespace videoservice::http
