#pragma once

#include "platform/Descriptor.h"
#include "platform/Result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct MHD_Response;

namespace videoservice::http {

// Where the bytes of a streamed body come from. The library asks for them piece by piece, on the
// thread that serves the connection.
class BodySource
{
public:
    // read(): the body is complete (only for a body of unknown length).
    static constexpr std::ptrdiff_t End = -1;
    // read(): the connection is to be dropped here.
    static constexpr std::ptrdiff_t Cut = -2;

    virtual ~BodySource() = default;
    // Puts up to `size` bytes of the body, from `position` on, into `buffer`: the count put (> 0), End or
    // Cut. 0 only after the source has suspended its connection: it is asked again once resumed.
    virtual std::ptrdiff_t read(std::uint64_t position, char *buffer, std::size_t size) = 0;
};

// One answer's headers and body, owned until it is queued on its connection (the library then keeps
// what it needs).
class Response
{
public:
    // A body copied from `bytes`.
    static posix::Result<Response> text(std::string_view bytes);
    // `length` bytes of `file` from `offset` on, sent from the descriptor (sendfile where the system
    // has it); the library closes the descriptor when it is done.
    static posix::Result<Response> file(posix::Descriptor file, std::uint64_t offset, std::uint64_t length);
    // A body read from `source`; without a length it is sent chunked (or, after closeDelimited(), until
    // the connection closes).
    static posix::Result<Response> stream(std::optional<std::uint64_t> length, std::unique_ptr<BodySource> source,
                                          std::size_t pieceSize);

    Response(Response &&) noexcept = default;
    Response &operator=(Response &&) noexcept = default;
    ~Response() = default;

    // Adds a header line, in order; false when the library refuses it.
    bool header(std::string_view name, std::string_view value);
    // Lets the answer carry Content-Length headers of its own, any number and any value, for answers
    // that break their framing on purpose. The library adds none then to a body of unknown length.
    void ownLengthHeaders();
    // Sends a body of unknown length as it is, not chunked, and ends it by closing the connection.
    void closeDelimited();

    // What the connection's record needs once the response is queued.
    enum class Kind { Text, File, Stream };
    Kind kind() const { return m_kind; }
    std::optional<std::uint64_t> length() const { return m_length; }
    // The body bytes a stream has given the library so far (shared with the stream).
    std::shared_ptr<const std::atomic<std::uint64_t>> streamed() const { return m_streamed; }
    MHD_Response *handle() const { return m_response.get(); }

private:
    struct Destroy
    {
        void operator()(MHD_Response *response) const;
    };

    Response(MHD_Response *response, Kind kind, std::optional<std::uint64_t> length)
        : m_response(response)
        , m_kind(kind)
        , m_length(length)
    { }
    void applyFlags();

    std::unique_ptr<MHD_Response, Destroy> m_response;
    Kind m_kind;
    std::optional<std::uint64_t> m_length;
    std::shared_ptr<std::atomic<std::uint64_t>> m_streamed;
    bool m_ownLengths = false;
    bool m_closeDelimited = false;
};

} // namespace videoservice::http
