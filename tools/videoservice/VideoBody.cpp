#include "VideoBody.h"

#include "LogLine.h"
#include "Pacer.h"

#include <algorithm>

namespace videoservice {

namespace {

constexpr std::uint64_t FewBytes = 1024;
// What the endless modes repeat: any bytes do; these are recognisable in a dump.
constexpr const char *EndlessPattern = "quendal-videoservice endless body\n";
// What pads and extends a page: blank lines, which change nothing in the page.
const std::string PagePadding = std::string(63, ' ') + "\n";

BodyPart fileBytes(std::uint64_t count)
{
    return {BodyPart::Kind::File, {}, 0, count};
}

BodyPart text(std::string bytes)
{
    return {BodyPart::Kind::Text, std::move(bytes), 0, 0};
}

BodyPart filler(std::string pattern, std::uint64_t count)
{
    return {BodyPart::Kind::Filler, std::move(pattern), 0, count};
}

std::uint64_t bytesBefore(const Fault &fault, std::uint64_t fallback, std::uint64_t fileSize)
{
    return std::min(fault.number.value_or(fallback), fileSize);
}

std::pair<std::string, std::string> contentLength(std::uint64_t length)
{
    return {"Content-Length", std::to_string(length)};
}

// The state of one streamed body between the calls of its content provider.
class BodyStream
{
public:
    BodyStream(BodyPlan plan, std::shared_ptr<VideoFile> file, const BodySettings &settings,
               const StopSignal &stop)
        : m_plan(std::move(plan))
        , m_file(std::move(file))
        , m_settings(settings)
        , m_stop(stop)
        , m_pacer(m_plan.rate, stop)
        , m_buffer(m_pacer.pieceSize())
    { }

    // Sends the next piece. False ends the connection: cut, client gone, stop, or a file that shrank.
    bool next(httplib::DataSink &sink)
    {
        while (m_part < m_plan.parts.size() && m_done >= partLength(m_plan.parts[m_part])) {
            ++m_part;
            m_done = 0;
        }
        if (m_part == m_plan.parts.size())
            return finish(sink);
        if (!m_pacer.waitTurn(m_sent))
            return false;
        const BodyPart &part = m_plan.parts[m_part];
        const std::size_t count =
            fill(part, std::min<std::uint64_t>(m_buffer.size(), partLength(part) - m_done));
        if (count == 0 || !sink.write(m_buffer.data(), count))
            return false;
        m_done += count;
        m_sent += count;
        currentAnswer().bodyBytes += count;
        return true;
    }

private:
    static std::uint64_t partLength(const BodyPart &part)
    {
        return part.kind == BodyPart::Kind::Text ? part.text.size() : part.length;
    }

    // Puts up to `want` bytes of `part`, from m_done on, into the buffer; the number put.
    std::size_t fill(const BodyPart &part, std::uint64_t want)
    {
        const auto size = static_cast<std::size_t>(want);
        switch (part.kind) {
        case BodyPart::Kind::Text:
            std::copy_n(part.text.data() + m_done, size, m_buffer.data());
            return size;
        case BodyPart::Kind::Filler:
            for (std::size_t i = 0; i < size; ++i)
                m_buffer[i] = part.text[(m_done + i) % part.text.size()];
            return size;
        case BodyPart::Kind::File: {
            if (!m_file)
                return 0;
            const posix::Result<std::size_t> read = m_file->read(part.offset + m_done, m_buffer.data(), size);
            return read ? *read : 0; // nothing read ends the body early
        }
        }
        return 0;
    }

    bool finish(httplib::DataSink &sink)
    {
        switch (m_plan.ending) {
        case Ending::Complete:
            // With Framing::Length the library stops asking at the announced length.
            if (m_plan.framing != Framing::Length)
                sink.done();
            return m_plan.framing != Framing::Length;
        case Ending::Stall:
            m_stop.sleepFor(m_settings.stallLimit);
            return false;
        case Ending::Cut:
            return false;
        }
        return false;
    }

    BodyPlan m_plan;
    std::shared_ptr<VideoFile> m_file;
    BodySettings m_settings;
    const StopSignal &m_stop;
    Pacer m_pacer;
    std::vector<char> m_buffer;
    std::size_t m_part = 0;
    std::uint64_t m_done = 0; // bytes sent of the current part
    std::uint64_t m_sent = 0; // bytes sent of the whole body
};

} // namespace

BodyPlan videoPlan(const Fault &fault, std::uint64_t fileSize, std::uint64_t rate)
{
    const std::uint64_t half = fileSize / 2;
    BodyPlan plan;
    plan.rate = rate;
    plan.announcedLength = fileSize;
    plan.parts = {fileBytes(fileSize)};
    switch (fault.kind) {
    case FaultKind::Cut:
        plan.parts = {fileBytes(bytesBefore(fault, half, fileSize))};
        plan.ending = Ending::Cut;
        break;
    case FaultKind::Stall:
        plan.parts = {fileBytes(bytesBefore(fault, half, fileSize))};
        plan.ending = Ending::Stall;
        break;
    case FaultKind::Chunked:
        plan.framing = Framing::Chunked;
        break;
    case FaultKind::ChunkedLength:
        plan.framing = Framing::Chunked;
        plan.headers = {contentLength(fileSize)};
        break;
    case FaultKind::ZeroLength:
        plan.framing = Framing::ByHand;
        plan.headers = {contentLength(0)};
        plan.parts.clear();
        break;
    case FaultKind::HugeLength:
        plan.framing = Framing::ByHand;
        plan.headers = {contentLength(HugeContentLength)};
        plan.parts = {fileBytes(bytesBefore(fault, FewBytes, fileSize))};
        plan.ending = Ending::Cut;
        break;
    case FaultKind::NegativeLength:
        plan.framing = Framing::ByHand;
        plan.headers = {{"Content-Length", "-5"}};
        plan.parts.clear();
        plan.ending = Ending::Cut;
        break;
    case FaultKind::Status:
        plan.status = static_cast<int>(fault.number.value_or(200));
        break;
    case FaultKind::Partial: {
        const std::uint64_t first = (fileSize + 1) / 2;
        plan.status = 206;
        plan.headers = {{"Content-Range",
                         first == 0
                             ? "bytes */0"
                             : "bytes 0-" + std::to_string(first - 1) + "/" + std::to_string(fileSize)}};
        plan.announcedLength = first;
        plan.parts = {fileBytes(first)};
        break;
    }
    case FaultKind::DoubleLength:
        plan.framing = Framing::ByHand;
        plan.headers = {contentLength(half), contentLength(fileSize)};
        break;
    case FaultKind::Endless:
    case FaultKind::EndlessHuge:
        plan.framing = Framing::ByHand;
        if (fault.kind == FaultKind::EndlessHuge)
            plan.headers = {contentLength(HugeContentLength)};
        plan.parts = {filler(EndlessPattern, Unbounded)};
        plan.ending = Ending::Cut;
        break;
    default:
        break;
    }
    // The library leaves Content-Length out of an empty answer with a body provider: an empty file
    // still announces it.
    if (plan.framing == Framing::Length && plan.announcedLength == 0) {
        plan.framing = Framing::ByHand;
        plan.headers.push_back(contentLength(0));
    }
    return plan;
}

BodyPlan pagePlan(const Fault &fault, const WatchPage &page)
{
    const std::uint64_t size = page.head.size() + page.body.size();
    BodyPlan plan;
    plan.announcedLength = size;
    plan.parts = {text(page.head + page.body)};
    switch (fault.kind) {
    case FaultKind::PageEndless:
        plan.framing = Framing::ByHand;
        plan.parts = {text(page.head), filler(PagePadding, Unbounded)};
        plan.ending = Ending::Cut;
        break;
    case FaultKind::PageTrickle:
        plan.rate = TrickleBytesPerSecond;
        break;
    case FaultKind::PageHuge: {
        const std::uint64_t wanted = std::max(fault.number.value_or(size), size);
        plan.announcedLength = wanted;
        plan.parts = {text(page.head), filler(PagePadding, wanted - size), text(page.body)};
        break;
    }
    default:
        break;
    }
    return plan;
}

void attachBody(httplib::Response &response, BodyPlan plan, const std::string &contentType,
                std::shared_ptr<VideoFile> file, const BodySettings &settings, const StopSignal &stop)
{
    response.status = plan.status;
    for (const auto &[name, value] : plan.headers)
        response.set_header(name, value);
    const Framing framing = plan.framing;
    const std::uint64_t length = plan.announcedLength;
    auto stream = std::make_shared<BodyStream>(std::move(plan), std::move(file), settings, stop);
    switch (framing) {
    case Framing::Length:
        response.set_content_provider(
            static_cast<std::size_t>(length), contentType.c_str(),
            [stream](std::size_t, std::size_t, httplib::DataSink &sink) { return stream->next(sink); });
        break;
    case Framing::ByHand:
        response.set_content_provider(contentType.c_str(), [stream](std::size_t, httplib::DataSink &sink) {
            return stream->next(sink);
        });
        break;
    case Framing::Chunked:
        response.set_chunked_content_provider(
            contentType.c_str(),
            [stream](std::size_t, httplib::DataSink &sink) { return stream->next(sink); });
        break;
    }
}

} // namespace videoservice
