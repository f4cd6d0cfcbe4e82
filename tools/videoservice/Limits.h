#pragma once

#include <chrono>
#include <cstddef>

// The bounds the service keeps whatever its clients do. docs/videoservice.md explains each one.
namespace videoservice::limits {

// Connections served at once; further accepted connections wait for a free worker in arrival order.
inline constexpr std::size_t Workers = 256;
// Connections the kernel keeps waiting to be accepted (the library's own backlog is 5).
inline constexpr int ListenBacklog = 1024;
// The kernel accepts a connection only once its first bytes have come, or after about this long
// (TCP_DEFER_ACCEPT), so idle connections wait there instead of holding a worker.
inline constexpr int DeferAcceptSeconds = 2;

// The longest wait for each read of a request.
inline constexpr std::chrono::seconds ReadTimeout {5};
// The longest wait for each write of an answer (a client that stops reading is cut off then).
inline constexpr std::chrono::seconds WriteTimeout {20};
// One request per connection: every answer says "Connection: close", so no idle connection stays open
// between requests. The wait for the first request is the library's single 10 ms look (its data is
// already there when the kernel hands the connection over).
inline constexpr std::size_t RequestsPerConnection = 1;
inline constexpr std::chrono::seconds KeepAliveTimeout {0};

// A request line longer than 8192 bytes is answered 414 by the library (its compiled-in limit).
// Header fields: each at most HeaderField bytes ("Name: value"), all together at most HeaderBlock bytes
// and HeaderCount fields; beyond that, 431. (The library itself answers 400 to a header line above 8192.)
inline constexpr std::size_t HeaderField = 8000;
inline constexpr std::size_t HeaderBlock = 32 * 1024;
inline constexpr std::size_t HeaderCount = 100;
// The service takes no request bodies; a longer one is answered 413.
inline constexpr std::size_t RequestBody = 16 * 1024;

// At a stop, how long the service waits for open connections to end before it exits anyway.
inline constexpr std::chrono::seconds StopGrace {2};

// Values shown in a log line.
inline constexpr std::size_t LoggedTarget = 200;
// The Host header is used for the index's addresses only when it is at most this long.
inline constexpr std::size_t HostHeader = 255;

} // namespace videoservice::limits
