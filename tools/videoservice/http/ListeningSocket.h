#pragma once

#include "platform/Descriptor.h"
#include "platform/Result.h"

#include <string>

namespace videoservice::http {

struct ListeningSocket
{
    posix::Descriptor socket;
    int port = 0; // the port bound (the one the system chose for port 0)
};

struct ListenOptions
{
    int backlog = 128; // connections the kernel keeps waiting to be accepted
    // The kernel hands a connection over only once its first bytes have come, or after about this
    // long (TCP_DEFER_ACCEPT); 0 leaves it off.
    int deferAcceptSeconds = 0;
};

// A listening TCP socket on address (a numeric address or a host name) and port, opened without
// SO_REUSEPORT, so that an address and port another socket listens on are refused ("Address already in
// use") instead of shared; SO_REUSEADDR lets a restart bind while old connections linger. The socket
// does not block and is closed on exec.
posix::Result<ListeningSocket> listenOn(const std::string &address, int port, const ListenOptions &options);

} // namespace videoservice::http
