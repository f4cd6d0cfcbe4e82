/*
 * Builds libmicrohttpd responses from copied bytes, from a file descriptor or from a BodySource
 * read on demand. Response owns the library handle through Destroy until it is queued. For a
 * stream, a heap StreamState is passed as the callback's closure. readStream turns each read into
 * the library's return codes and counts the bytes delivered. freeStream deletes the state when the
 * library is done with it. ownLengthHeaders and closeDelimited each record a flag, and applyFlags
 * then passes both to the library.
 */
#include "Response.h"

#include <microhttpd.h>

#include <cerrno>
#include <string>

namespace videoservice::http {

namespace {

// The stream and its counter, as the library's callback sees them.
struct StreamState
{
    std::unique_ptr<BodySource> source;
    // Also held by the Response as m_streamed, so the count can be read while the library owns the
    // state.
    std::shared_ptr<std::atomic<std::uint64_t>> streamed;
};

ssize_t readStream(void *closure, std::uint64_t position, char *buffer, std::size_t size)
{
    auto *state = static_cast<StreamState *>(closure);
    std::ptrdiff_t got = BodySource::Cut;
    // An exception must not cross into the C library, so any throw becomes Cut and drops the
    // connection.
    try {
        got = state->source->read(position, buffer, size);
    } catch (...) {
        got = BodySource::Cut;
    }
    if (got > 0) {
        state->streamed->fetch_add(static_cast<std::uint64_t>(got));
        return static_cast<ssize_t>(got);
    }
    // 0 means the source suspended its connection; the library asks again after resuming.
    if (got == 0)
        return 0;
    // Any other negative value, Cut included, ends the body with an error.
    return got == BodySource::End ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
}

void freeStream(void *closure)
{
    delete static_cast<StreamState *>(closure);
}

posix::Failure notMade(const char *what)
{
    return posix::Failure {std::string("cannot make the answer (") + what + ")", 0};
}

} // namespace

void Response::Destroy::operator()(MHD_Response *response) const
{
    MHD_destroy_response(response);
}

posix::Result<Response> Response::text(std::string_view bytes)
{
    // MUST_COPY lets `bytes` die after the call; the const_cast is harmless because the data is
    // only copied.
    MHD_Response *response =
        MHD_create_response_from_buffer(bytes.size(), const_cast<char *>(bytes.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return notMade("text");
    return Response(response, Kind::Text, bytes.size());
}

posix::Result<Response> Response::file(posix::Descriptor file, std::uint64_t offset, std::uint64_t length)
{
    // Keeps offset + length within int64 for the 64-bit call. For example, offset 2^63 - 10 with
    // length 20 is refused.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || length > static_cast<std::uint64_t>(INT64_MAX) - offset)
        return notMade("file range");
    MHD_Response *response = MHD_create_response_from_fd_at_offset64(length, file.get(), offset);
    if (!response)
        return notMade("file");
    // Ownership passes only once creation succeeded; on failure `file` still holds the descriptor.
    file.release(); // the library closes it with the response
    return Response(response, Kind::File, length);
}

posix::Result<Response> Response::stream(std::optional<std::uint64_t> length, std::unique_ptr<BodySource> source,
                                         std::size_t pieceSize)
{
    auto streamed = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto *state = new StreamState {std::move(source), streamed};
    MHD_Response *response = MHD_create_response_from_callback(length.value_or(MHD_SIZE_UNKNOWN), pieceSize,
                                                               &readStream, state, &freeStream);
    if (!response) {
        // The library did not take the state, so freeStream will never run for it.
        delete state;
        return notMade("stream");
    }
    Response made(response, Kind::Stream, length);
    made.m_streamed = std::move(streamed);
    return made;
}

bool Response::header(std::string_view name, std::string_view value)
{
    // The copies give the NUL-terminated strings the C call needs, since a string_view need not
    // end in one.
    return MHD_add_response_header(m_response.get(), std::string(name).c_str(), std::string(value).c_str()) == MHD_YES;
}

void Response::ownLengthHeaders()
{
    m_ownLengths = true;
    applyFlags();
}

void Response::closeDelimited()
{
    m_closeDelimited = true;
    applyFlags();
}

void Response::applyFlags()
{
    // The options are rebuilt from both flags on every call, so setting one flag keeps the other.
    int flags = MHD_RF_NONE;
    if (m_ownLengths)
        flags |= MHD_RF_INSANITY_HEADER_CONTENT_LENGTH;
    if (m_closeDelimited)
        flags |= MHD_RF_HTTP_1_0_COMPATIBLE_STRICT;
    MHD_set_response_options(m_response.get(), static_cast<MHD_ResponseFlags>(flags), MHD_RO_END);
}

} // namespace videoservice::http
