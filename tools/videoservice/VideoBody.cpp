#include "VideoBody.h"

#include <algorithm>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <vector>

namespace videoservice {

namespace {

// What one streamed body needs between the calls of its content provider.
struct BodyState
{
    BodyState(std::shared_ptr<VideoFile> f, Connection &c, const BodySettings &settings,
              const StopSignal &stop)
        : file(std::move(f))
        , connection(c)
        , pacer(settings.rate, stop)
        , buffer(pacer.pieceSize())
    { }

    // Sends the next piece (at most `limit` bytes) at `offset`; the number sent, 0 at the end of the
    // file, -1 when the transfer must stop (client gone, service stopping, read error).
    ssize_t sendPiece(std::uint64_t offset, std::uint64_t limit, httplib::DataSink &sink)
    {
        if (!pacer.waitTurn(sent))
            return -1;
        const ssize_t count =
            file->read(offset, buffer.data(), std::min<std::uint64_t>(buffer.size(), limit));
        if (count <= 0)
            return count;
        if (!sink.write(buffer.data(), static_cast<size_t>(count)))
            return -1;
        connection.countBody(static_cast<std::uint64_t>(count));
        sent += static_cast<std::uint64_t>(count);
        return count;
    }

    std::shared_ptr<VideoFile> file;
    Connection &connection;
    Pacer pacer;
    std::vector<char> buffer;
    std::uint64_t sent = 0; // paced by what was sent, not by the offset: a range may start anywhere
};

enum class AnnouncedLength { FileSize, Zero, Huge, Negative };
enum class DefaultBytes { None, Half, Few };
enum class Ending { Close, Stall, Reset };

struct RawPlan
{
    FaultKind kind;
    AnnouncedLength length;
    DefaultBytes bytes;
    Ending ending;
};

constexpr RawPlan RawPlans[] = {
    {FaultKind::Cut, AnnouncedLength::FileSize, DefaultBytes::Half, Ending::Close},
    {FaultKind::ZeroLength, AnnouncedLength::Zero, DefaultBytes::None, Ending::Close},
    {FaultKind::HugeLength, AnnouncedLength::Huge, DefaultBytes::Few, Ending::Close},
    {FaultKind::NegativeLength, AnnouncedLength::Negative, DefaultBytes::None, Ending::Close},
    {FaultKind::Stall, AnnouncedLength::FileSize, DefaultBytes::Half, Ending::Stall},
    {FaultKind::Reset, AnnouncedLength::FileSize, DefaultBytes::Half, Ending::Reset},
};

constexpr std::uint64_t FewBytes = 1024;

std::string lengthText(AnnouncedLength length, std::uint64_t fileSize)
{
    switch (length) {
    case AnnouncedLength::FileSize:
        return std::to_string(fileSize);
    case AnnouncedLength::Zero:
        return "0";
    case AnnouncedLength::Huge:
        return std::to_string(HugeContentLength);
    case AnnouncedLength::Negative:
        return "-5";
    }
    return "0";
}

std::uint64_t bytesToSend(const RawPlan &plan, const Fault &fault, std::uint64_t fileSize)
{
    if (fault.bytes)
        return std::min(*fault.bytes, fileSize);
    switch (plan.bytes) {
    case DefaultBytes::None:
        return 0;
    case DefaultBytes::Half:
        return fileSize / 2;
    case DefaultBytes::Few:
        return std::min(FewBytes, fileSize);
    }
    return 0;
}

// Before a reset, lets the bytes already sent reach the client (bounded), so that it sees all of
// them and then the reset, instead of losing some to it.
void waitUntilSent(int socket, const StopSignal &stop)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int unsent = 0;
        if (::ioctl(socket, SIOCOUTQ, &unsent) != 0 || unsent == 0)
            return;
        if (!stop.sleepFor(std::chrono::milliseconds(10)))
            return;
    }
}

} // namespace

void answerWithLength(httplib::Response &response, std::shared_ptr<VideoFile> file,
                      const std::string &contentType, Connection &connection, const BodySettings &settings,
                      const StopSignal &stop)
{
    const std::uint64_t size = file->size();
    if (size == 0) {
        // The HTTP layer leaves the length out of an empty answer; an empty video still announces it.
        response.set_header("Content-Length", "0");
        response.set_header("Content-Type", contentType);
        return;
    }
    auto state = std::make_shared<BodyState>(std::move(file), connection, settings, stop);
    response.set_content_provider(static_cast<size_t>(size), contentType,
                                  [state](size_t offset, size_t length, httplib::DataSink &sink) {
                                      // A file that shrank meanwhile ends the connection short.
                                      return state->sendPiece(offset, length, sink) > 0;
                                  });
}

void answerChunked(httplib::Response &response, std::shared_ptr<VideoFile> file,
                   const std::string &contentType, Connection &connection, const BodySettings &settings,
                   const StopSignal &stop)
{
    auto state = std::make_shared<BodyState>(std::move(file), connection, settings, stop);
    response.set_chunked_content_provider(contentType, [state](size_t offset, httplib::DataSink &sink) {
        const ssize_t sent = state->sendPiece(offset, state->buffer.size(), sink);
        if (sent == 0)
            sink.done();
        return sent >= 0;
    });
}

int answerRaw(Connection &connection, const VideoFile &file, const std::string &contentType,
              const Fault &fault, const BodySettings &settings, const StopSignal &stop)
{
    const auto plan = std::find_if(std::begin(RawPlans), std::end(RawPlans),
                                   [&fault](const RawPlan &entry) { return entry.kind == fault.kind; });
    if (plan == std::end(RawPlans))
        return 500;

    connection.takeOver();
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + lengthText(plan->length, file.size()) + "\r\nConnection: close\r\n\r\n";
    if (!connection.sendRaw(header.data(), header.size()))
        return 200;

    const std::uint64_t count = bytesToSend(*plan, fault, file.size());
    Pacer pacer(settings.rate, stop);
    std::vector<char> buffer(pacer.pieceSize());
    for (std::uint64_t sent = 0; sent < count;) {
        if (!pacer.waitTurn(sent))
            return 200;
        const ssize_t read =
            file.read(sent, buffer.data(), std::min<std::uint64_t>(buffer.size(), count - sent));
        if (read <= 0)
            break;
        if (!connection.sendRaw(buffer.data(), static_cast<size_t>(read)))
            return 200;
        connection.countBody(static_cast<std::uint64_t>(read));
        sent += static_cast<std::uint64_t>(read);
    }

    switch (plan->ending) {
    case Ending::Close:
        break;
    case Ending::Stall:
        stop.sleepFor(settings.stallLimit);
        break;
    case Ending::Reset:
        waitUntilSent(connection.socket(), stop);
        connection.resetOnClose();
        break;
    }
    return 200;
}

} // namespace videoservice
