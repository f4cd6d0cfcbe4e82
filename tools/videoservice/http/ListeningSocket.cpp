/*
 * Opens a listening TCP socket. listenOn resolves the address and port into a list of candidates
 * and tries each in turn with listenAt. It returns the first candidate that binds and listens, or
 * else the last failure. listenAt reads the bound address back, so a request for port 0 reports
 * the port the system chose.
 */
#include "ListeningSocket.h"

#include <cerrno>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace videoservice::http {

namespace {

struct FreeAddresses
{
    // Lets unique_ptr release the getaddrinfo list on every return path.
    void operator()(addrinfo *list) const { ::freeaddrinfo(list); }
};

// One candidate address: the socket bound and listening, or why not.
posix::Result<ListeningSocket> listenAt(const addrinfo &candidate, const ListenOptions &options)
{
    // The close-on-exec and non-blocking flags are set when the socket is made, not afterwards.
    posix::Descriptor socket(
        ::socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, candidate.ai_protocol));
    if (!socket)
        return posix::systemFailure(errno);
    const int yes = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Failures here carry the errno of bind or listen, for example EADDRINUSE when the port is
    // taken.
    if (::bind(socket.get(), candidate.ai_addr, candidate.ai_addrlen) != 0
        || ::listen(socket.get(), options.backlog) != 0)
        return posix::systemFailure(errno);
#ifdef TCP_DEFER_ACCEPT
    // The setsockopt result is ignored. Where TCP_DEFER_ACCEPT does not exist, the option is
    // dropped silently.
    if (options.deferAcceptSeconds > 0) {
        const int defer = options.deferAcceptSeconds;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
    }
#endif
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return posix::systemFailure(errno);
    // The port sits in a different field for each family and is in network byte order.
    const int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 &>(bound).sin6_port)
                                                 : ntohs(reinterpret_cast<const sockaddr_in &>(bound).sin_port);
    return ListeningSocket {std::move(socket), port};
}

} // namespace

posix::Result<ListeningSocket> listenOn(const std::string &address, int port, const ListenOptions &options)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV avoids a service-name lookup, since the service is always the decimal port.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (const int error = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); error != 0)
        return posix::Failure {::gai_strerror(error), 0};
    const std::unique_ptr<addrinfo, FreeAddresses> list(found);
    // This message is returned only when the list holds no candidate.
    posix::Failure last {"no address to listen on", 0};
    for (const addrinfo *candidate = list.get(); candidate; candidate = candidate->ai_next) {
        posix::Result<ListeningSocket> listening = listenAt(*candidate, options);
        if (listening)
            return listening;
        // Each failure replaces the previous one. For a host that resolves to IPv6 and then IPv4,
        // an IPv6 failure still lets IPv4 be tried, and only the IPv4 error is reported if both
        // fail.
        last = listening.failure();
    }
    return last;
}

} // namespace videoservice::http
