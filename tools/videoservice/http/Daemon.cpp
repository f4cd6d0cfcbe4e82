#include "Daemon.h"

#include "HttpDate.h"

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <utility>

namespace videoservice::http {

namespace {

// What the daemon keeps for each open connection (the library's socket context). One request is
// answered per connection at a time, so its exchange lives here.
struct ConnectionRecord
{
    Exchange exchange;
    bool exchangeOpen = false; // from the request line to the end of the answer
    bool headSeen = false; // the library has called for the request once (its head has come)
    bool answered = false; // the handler was asked
    unsigned requests = 0; // request lines on this connection so far
    // The answer's body, for the count of its bytes at the end.
    Response::Kind kind = Response::Kind::Text;
    std::optional<std::uint64_t> length;
    std::shared_ptr<const std::atomic<std::uint64_t>> streamed;
    std::uint64_t headBytes = 0;
    std::function<void(bool complete)> onEnd;
};

ConnectionRecord *recordOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionRecord *>(info->socket_context) : nullptr;
}

// A status without a body in HTTP, whatever the answer holds.
bool bodiless(unsigned status)
{
    return status < 200 || status == 204 || status == 304;
}

// The bytes of the status line and the headers the library sends for `response`: it adds the Date and
// the Content-Length of a body of known length.
std::uint64_t headBytesOf(const Response &response, unsigned status)
{
    std::uint64_t bytes = std::string_view("HTTP/1.1 ").size() + 3 + 1
        + std::string_view(MHD_get_reason_phrase_for(status)).size() + 2;
    MHD_get_response_headers(
        response.handle(),
        [](void *closure, MHD_ValueKind, const char *name, const char *value) {
            *static_cast<std::uint64_t *>(closure) += std::string_view(name).size() + 2
                + std::string_view(value ? value : "").size() + 2;
            return MHD_YES;
        },
        &bytes);
    bytes += std::string_view("Date: ").size() + httpDate(0).size() + 2;
    if (response.length() && status >= 200 && status != 204)
        bytes += std::string_view("Content-Length: ").size() + std::to_string(*response.length()).size() + 2;
    return bytes + 2;
}

} // namespace

struct Daemon::Context
{
    Handler &handler;
    std::size_t targetKept;
    bool oneRequestPerConnection;
    unsigned requestsPerConnection;
    std::function<void(const std::string &)> libraryMessage;

    // The request has ended: its body bytes are counted and the handler is told.
    void finish(MHD_Connection *connection, ConnectionRecord &record, bool complete, bool timedOut = false)
    {
        if (!record.exchangeOpen)
            return;
        record.exchangeOpen = false;
        Exchange &exchange = record.exchange;
        exchange.complete = complete;
        exchange.timedOut = timedOut;
        exchange.connection = Connection(connection).id();
        if (record.answered)
            exchange.announcedBytes = exchange.method == "HEAD" || bodiless(exchange.status)
                ? std::optional<std::uint64_t>(0)
                : record.length;
        if (!record.answered) {
            const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
            exchange.status = info ? info->http_status : 0;
        } else if (record.kind == Response::Kind::Stream) {
            exchange.bodyBytes = record.streamed ? record.streamed->load() : 0;
        } else if (exchange.method == "HEAD" || bodiless(exchange.status) || !record.length) {
            exchange.bodyBytes = 0;
        } else if (complete) {
            exchange.bodyBytes = *record.length;
        } else {
            // What the system took beyond the head, as far as the body went.
            const std::uint64_t written = Connection(connection).bytesWritten();
            exchange.bodyBytes = written > record.headBytes ? std::min(written - record.headBytes, *record.length) : 0;
        }
        try {
            if (record.onEnd)
                std::exchange(record.onEnd, nullptr)(complete);
            handler.ended(exchange);
        } catch (...) {
        }
    }
};

namespace {

using Context = Daemon::Context;

MHD_Result onAccept(void *closure, const sockaddr *address, socklen_t)
{
    try {
        return static_cast<Context *>(closure)->handler.admit(Address::of(address)) ? MHD_YES : MHD_NO;
    } catch (...) {
        return MHD_NO;
    }
}

void onConnection(void *closure, MHD_Connection *connection, void **socketContext,
                  MHD_ConnectionNotificationCode code)
{
    auto *context = static_cast<Context *>(closure);
    try {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *socketContext = new ConnectionRecord;
            context->handler.opened(Connection(connection));
            return;
        }
        auto *record = static_cast<ConnectionRecord *>(*socketContext);
        if (!record)
            return;
        context->finish(connection, *record, false);
        *socketContext = nullptr;
        delete record;
        context->handler.closed(Connection(connection));
    } catch (...) {
    }
}

void *onRequestLine(void *closure, const char *target, MHD_Connection *connection)
{
    auto *context = static_cast<Context *>(closure);
    ConnectionRecord *record = recordOf(connection);
    if (!record)
        return nullptr;
    try {
        const std::string_view sent(target ? target : "");
        record->exchange = Exchange {};
        record->exchange.client = Connection(connection).client();
        record->exchange.target = std::string(sent.substr(0, context->targetKept));
        record->exchange.targetCut = sent.size() > context->targetKept;
        record->exchangeOpen = true;
        record->headSeen = false;
        record->answered = false;
        ++record->requests;
    } catch (...) {
    }
    return record;
}

// Whether a request's head announces a body (a Content-Length other than 0, or a Transfer-Encoding).
bool announcesBody(MHD_Connection *connection)
{
    const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr
        || (length != nullptr && std::string_view(length) != "0");
}

// The queued answer for a handler that failed.
Answer internalError()
{
    posix::Result<Response> page = Response::text("The service failed.\n");
    if (!page)
        throw std::bad_alloc();
    return Answer {500, std::move(*page), {}};
}

MHD_Result onRequest(void *closure, MHD_Connection *connection, const char *path, const char *method,
                     const char *version, const char *, std::size_t *uploadSize, void **requestContext)
{
    auto *context = static_cast<Context *>(closure);
    auto *record = static_cast<ConnectionRecord *>(*requestContext);
    if (!record) {
        record = static_cast<ConnectionRecord *>(onRequestLine(closure, path, connection));
        *requestContext = record;
        if (!record)
            return MHD_NO;
    }
    if (record->answered) {
        // A body after the answer is not taken.
        *uploadSize = 0;
        return MHD_YES;
    }
    if (!record->headSeen && !announcesBody(connection)) {
        // The first call comes with the head alone; the answer is queued at the next, once the request is
        // complete (an answer queued at the first would make the library close the connection after it).
        // A request with a body is answered at once (no body is taken: the connection then ends).
        record->headSeen = true;
        return MHD_YES;
    }
    // A body the service does not take is discarded; the answer (a refusal) ends the connection.
    *uploadSize = 0;
    record->answered = true;
    Exchange &exchange = record->exchange;
    try {
        exchange.method = method ? method : "";
        const Request request(connection, exchange.method, path ? path : "", version ? version : "", exchange.target,
                              exchange.targetCut);
        Answer answer = [&] {
            try {
                return context->handler.answer(request);
            } catch (...) {
                return internalError();
            }
        }();
        Response &response = answer.response;
        if (context->oneRequestPerConnection || answer.lastOnConnection
            || (context->requestsPerConnection > 0 && record->requests >= context->requestsPerConnection))
            response.header("Connection", "close");
        exchange.status = answer.status;
        exchange.remark = std::move(answer.remark);
        exchange.answeredByHandler = true;
        record->kind = response.kind();
        record->length = response.length();
        record->streamed = response.streamed();
        record->headBytes = headBytesOf(response, answer.status);
        exchange.headBytes = record->headBytes;
        record->onEnd = std::move(answer.onEnd);
        return MHD_queue_response(connection, answer.status, response.handle());
    } catch (...) {
        return MHD_NO;
    }
}

void onCompleted(void *closure, MHD_Connection *connection, void **requestContext, MHD_RequestTerminationCode code)
{
    auto *record = static_cast<ConnectionRecord *>(*requestContext);
    if (record)
        static_cast<Context *>(closure)->finish(connection, *record, code == MHD_REQUEST_TERMINATED_COMPLETED_OK,
                                                code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED);
}

void onLibraryMessage(void *closure, const char *format, va_list arguments)
{
    auto *context = static_cast<Context *>(closure);
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    try {
        context->libraryMessage(message);
    } catch (...) {
    }
}

template<typename Function>
MHD_OptionItem callbackOption(MHD_OPTION option, Function function, void *closure)
{
    return {option, reinterpret_cast<std::intptr_t>(function), closure};
}

} // namespace

void Connection::suspend() const
{
    MHD_suspend_connection(m_connection);
}

void Connection::resume() const
{
    MHD_resume_connection(m_connection);
}

int Connection::socket() const
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(m_connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

void Connection::cut() const
{
    if (const int fd = socket(); fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void Connection::setIdleTimeout(std::chrono::seconds timeout) const
{
    MHD_set_connection_option(m_connection, MHD_CONNECTION_OPTION_TIMEOUT, static_cast<unsigned>(timeout.count()));
}

Address Connection::client() const
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(m_connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info ? Address::of(info->client_addr) : Address {};
}

Address Connection::local() const
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    const int fd = socket();
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return Address::of(reinterpret_cast<const sockaddr *>(&address));
}

std::uint64_t Connection::bytesWritten() const
{
    const int fd = socket();
    tcp_info info {};
    socklen_t length = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return 0;
    // Acknowledged by the peer, and what still waits in the send queue.
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    return info.tcpi_bytes_acked + static_cast<std::uint64_t>(queued);
}

Connection::SendProgress Connection::sendProgress() const
{
    const int fd = socket();
    tcp_info info {};
    socklen_t length = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return {};
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    return {info.tcpi_bytes_acked, static_cast<std::uint64_t>(queued)};
}

std::optional<std::string_view> Request::header(std::string_view name) const
{
    const std::string key(name);
    const char *value = nullptr;
    std::size_t size = 0;
    if (MHD_lookup_connection_value_n(m_connection, MHD_HEADER_KIND, key.c_str(), key.size(), &value, &size) != MHD_YES
        || !value)
        return std::nullopt;
    return std::string_view(value, size);
}

std::vector<std::pair<std::string_view, std::string_view>> Request::headers() const
{
    std::vector<std::pair<std::string_view, std::string_view>> all;
    MHD_get_connection_values_n(
        m_connection, MHD_HEADER_KIND,
        [](void *closure, MHD_ValueKind, const char *name, std::size_t nameSize, const char *value,
           std::size_t valueSize) {
            static_cast<std::vector<std::pair<std::string_view, std::string_view>> *>(closure)->emplace_back(
                std::string_view(name ? name : "", name ? nameSize : 0),
                std::string_view(value ? value : "", value ? valueSize : 0));
            return MHD_YES;
        },
        &all);
    return all;
}

posix::Result<std::unique_ptr<Daemon>> Daemon::start(DaemonSettings settings, Handler &handler)
{
    std::unique_ptr<Daemon> daemon(new Daemon);
    daemon->m_context.reset(new Context {handler, settings.targetKept, settings.oneRequestPerConnection,
                                              settings.requestsPerConnection, settings.libraryMessage});
    Context *context = daemon->m_context.get();

    unsigned flags = 0;
    if (settings.threads == DaemonSettings::Threads::Pool)
        flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    else
        flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD;
    std::vector<MHD_OptionItem> options;
    if (settings.libraryMessage) {
        flags |= MHD_USE_ERROR_LOG;
        // First, so that no message goes to the library's own logger.
        options.push_back(callbackOption(MHD_OPTION_EXTERNAL_LOGGER, &onLibraryMessage, context));
    }
    options.push_back({MHD_OPTION_LISTEN_SOCKET, settings.listening.get(), nullptr});
    options.push_back(callbackOption(MHD_OPTION_NOTIFY_CONNECTION, &onConnection, context));
    options.push_back(callbackOption(MHD_OPTION_URI_LOG_CALLBACK, &onRequestLine, context));
    options.push_back(callbackOption(MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, context));
    if (settings.connectionMemory > 0)
        options.push_back({MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::intptr_t>(settings.connectionMemory),
                           nullptr});
    if (settings.connectionLimit > 0)
        options.push_back({MHD_OPTION_CONNECTION_LIMIT, settings.connectionLimit, nullptr});
    if (settings.idleTimeout.count() > 0)
        options.push_back({MHD_OPTION_CONNECTION_TIMEOUT, static_cast<std::intptr_t>(settings.idleTimeout.count()),
                           nullptr});
    if (settings.threads == DaemonSettings::Threads::Pool && settings.poolSize > 1)
        options.push_back({MHD_OPTION_THREAD_POOL_SIZE, settings.poolSize, nullptr});
    options.push_back({MHD_OPTION_END, 0, nullptr});

    errno = 0;
    daemon->m_daemon = MHD_start_daemon(flags, 0, &onAccept, context, &onRequest, context, MHD_OPTION_ARRAY,
                                        options.data(), MHD_OPTION_END);
    // The library owns the listening socket from here on, and closes it when it stops (whether it may
    // have closed it already on a failure is not said, so it is never closed twice).
    settings.listening.release();
    if (!daemon->m_daemon) {
        const int code = errno;
        return code != 0 ? posix::systemFailure(code, "cannot start the HTTP daemon")
                         : posix::Failure {"cannot start the HTTP daemon", 0};
    }
    return daemon;
}

void Daemon::stop()
{
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}

Daemon::~Daemon()
{
    stop();
}

} // namespace videoservice::http
