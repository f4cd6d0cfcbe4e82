/*
 * Turns socket addresses and address text into a family tag, a 16-byte array and a host-order
 * port. For IPv4, the address fills the array's first 4 bytes and the rest stay zero. parse()
 * builds a system socket address from the text and passes it through of(), so both paths fold an
 * IPv4-mapped IPv6 address into plain IPv4. host(), the loopback test and hostOrder() then read
 * the bytes alone and ignore the port.
 */
#include "Address.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace videoservice::http {

namespace {

constexpr std::uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

} // namespace

Address Address::of(const sockaddr *address)
{
    Address result;
    if (!address)
        return result;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4 {};
        // Copied into a local struct rather than read through the cast pointer, so the caller's
        // buffer needs no particular alignment.
        std::memcpy(&v4, address, sizeof v4);
        result.m_family = Family::V4;
        std::memcpy(result.m_bytes.data(), &v4.sin_addr, 4);
        result.m_port = ntohs(v4.sin_port);
    } else if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6 {};
        std::memcpy(&v6, address, sizeof v6);
        result.m_port = ntohs(v6.sin6_port);
        if (std::memcmp(&v6.sin6_addr, MappedPrefix, sizeof MappedPrefix) == 0) {
            result.m_family = Family::V4;
            std::memcpy(result.m_bytes.data(), reinterpret_cast<const std::uint8_t *>(&v6.sin6_addr) + 12, 4);
        } else {
            result.m_family = Family::V6;
            std::memcpy(result.m_bytes.data(), &v6.sin6_addr, 16);
        }
    }
    return result;
}

Address Address::parse(const std::string &text, int port)
{
    sockaddr_in v4 {};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1)
        return of(reinterpret_cast<const sockaddr *>(&v4));
    sockaddr_in6 v6 {};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1)
        return of(reinterpret_cast<const sockaddr *>(&v6));
    return {};
}

std::string Address::host() const
{
    // Zeroed, so the empty address leaves it untouched and yields an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (m_family == Family::V4)
        ::inet_ntop(AF_INET, m_bytes.data(), text, sizeof text);
    else if (m_family == Family::V6)
        ::inet_ntop(AF_INET6, m_bytes.data(), text, sizeof text);
    return text;
}

bool Address::isOwnLoopback() const
{
    static constexpr std::uint8_t V4Loopback[4] = {127, 0, 0, 1};
    static constexpr std::uint8_t V6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (m_family == Family::V4)
        return std::memcmp(m_bytes.data(), V4Loopback, 4) == 0;
    if (m_family == Family::V6)
        return std::memcmp(m_bytes.data(), V6Loopback, 16) == 0;
    return false;
}

std::strong_ordering Address::hostOrder(const Address &other) const
{
    // Compares the family first, in enum order None, V4, V6, then the bytes lexicographically; the
    // zero tail of a V4 address never decides between two V4 addresses.
    if (const auto byFamily = m_family <=> other.m_family; byFamily != 0)
        return byFamily;
    return m_bytes <=> other.m_bytes;
}

} // namespace videoservice::http
