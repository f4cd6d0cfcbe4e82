#pragma once

#include <chrono>
#include <cstddef>

// The bounds the service keeps whatever its clients do. docs/videoservice.md explains each one.
namespace videoservice::limits {

// The threads that serve every connection (each with its own epoll set): a slow or silent client holds
// a connection slot, never a thread.
inline constexpr unsigned Threads = 2;
// The memory one connection may use for its request and the head of its answer. A request line or
// header block that does not fit is refused by the HTTP library (414 or 431, or the connection is
// closed) and never read into memory beyond it.
inline constexpr std::size_t ConnectionMemory = 32 * 1024;
// Connections open at once, in all (fewer when the descriptors the system allows are fewer); at the
// limit the library accepts no more, and further connections wait in the kernel's queue until open
// ones end (at the latest by the idle or the head time-out).
inline constexpr unsigned Connections = 2000;
// Descriptors kept free of connections: the listening socket, the library's epoll sets and wake-up
// pipes, the video files being sent, the log.
inline constexpr unsigned SpareDescriptors = 64;
// Of the connections in all, this many are kept for this machine's own user (127.0.0.1 and ::1, whose
// connections are never refused by the service) and for the first connection of an address that holds
// none: the other addresses together hold at most Connections - OwnReserve. Of the reserve, the first
// connections of new addresses may take at most FirstsReserve, so that some always stay for the owner.
// With fewer connections in all (fewer descriptors), a fifth of them is kept.
inline constexpr unsigned OwnReserve = 200;
inline constexpr unsigned FirstsReserve = 100;
// Connections open at once from one client address. This machine's own addresses (127.0.0.1, ::1) are
// not counted, so that local clients cannot lock the program out of its own service.
inline constexpr unsigned PerAddress = 64;
// Connections the kernel keeps waiting to be accepted.
inline constexpr int ListenBacklog = 1024;
// The kernel hands a connection over once its first bytes have come, or after about this long
// (TCP_DEFER_ACCEPT), so connections that send nothing wait there first.
inline constexpr int DeferAcceptSeconds = 2;

// A connection without any traffic for this long, before its request has come, is closed.
inline constexpr std::chrono::seconds IdleTimeout {5};
// A request whose head (request line and header fields) is not complete this long after its connection
// was accepted is cut, however steadily its bytes trickle in.
inline constexpr std::chrono::seconds HeadTimeout {10};
// Once the head has come: an answer the client takes nothing of for this long is cut.
inline constexpr std::chrono::seconds WriteTimeout {20};
// Requests one connection may carry (HTTP/1.1 keep-alive); the answer to the last closes it. Between two
// requests a connection is idle: IdleTimeout closes it, and the next head must come within HeadTimeout
// of the end of the answer before it.
inline constexpr unsigned RequestsPerConnection = 100;
// How often open connections are looked at for the head time-out.
inline constexpr std::chrono::milliseconds WatchEvery {200};

// The request line (method, target and version): at most this long, else 414. Each header field
// ("Name: value") at most HeaderField bytes, all together at most HeaderBlock bytes and HeaderCount
// fields, else 431. The service takes no request body: a request that announces one is answered 413.
inline constexpr std::size_t RequestLine = 8192;
inline constexpr std::size_t HeaderField = 8000;
inline constexpr std::size_t HeaderBlock = 32 * 1024;
inline constexpr std::size_t HeaderCount = 100;

// Lines a second the log writes for refused requests and connections; the rest are counted, and one
// line says how many were left out.
inline constexpr std::size_t RefusalLines = 5;
inline constexpr std::chrono::seconds RefusalWindow {1};

// Values shown in a log line.
inline constexpr std::size_t LoggedTarget = 200;
// The Host header is used for the index's addresses only when it is at most this long.
inline constexpr std::size_t HostHeader = 255;

} // namespace videoservice::limits
