/*
 * Turns a fault mode and a file or page into a BodyPlan: a status, extra headers, a framing, a
 * list of body parts, a rate and an ending. PlannedBody then streams that plan through the HTTP
 * library's pull interface. Each read() moves through the parts, waits for the Pacer's due time
 * when a rate is set, and fills bytes from text, repeating filler or the file. When the parts run
 * out, finish() decides whether the answer ends, stalls or is cut. planResponse() connects a plan
 * to an http::Response and sets its length handling and headers.
 */
#include "VideoBody.h"

#include <algorithm>

namespace videoservice {

namespace {

constexpr std::uint64_t FewBytes = 1024;
// What the endless modes repeat: any bytes do; these are recognisable in a dump.
constexpr const char *EndlessPattern = "quendal-videoservice endless body\n";
// What pads and extends a page: blank lines, which change nothing in the page.
const std::string PagePadding = std::string(63, ' ') + "\n";

BodyPart fileBytes(std::uint64_t count, std::uint64_t offset = 0)
{
    return {BodyPart::Kind::File, {}, offset, count};
}

BodyPart text(std::string bytes)
{
    return {BodyPart::Kind::Text, std::move(bytes), 0, 0};
}

BodyPart filler(std::string pattern, std::uint64_t count)
{
    return {BodyPart::Kind::Filler, std::move(pattern), 0, count};
}

// The fault's number caps the bytes, and the file size caps that. With no number, the fallback is
// used, so a 1000-byte file cut with no number sends 500 bytes.
std::uint64_t bytesBefore(const Fault &fault, std::uint64_t fallback, std::uint64_t fileSize)
{
    return std::min(fault.number.value_or(fallback), fileSize);
}

std::pair<std::string, std::string> contentLength(std::uint64_t length)
{
    return {"Content-Length", std::to_string(length)};
}

std::uint64_t partLength(const BodyPart &part)
{
    return part.kind == BodyPart::Kind::Text ? part.text.size() : part.length;
}

} // namespace

BodyPlan videoPlan(const Fault &fault, std::uint64_t fileSize, std::uint64_t rate)
{
    const std::uint64_t half = fileSize / 2;
    // Every case starts from the plain whole-file answer and changes only what the mode needs.
    // Modes not listed keep that answer.
    BodyPlan plan = filePlan(200, {0, fileSize}, rate);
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
        // The first half is rounded up: a 1001-byte file sends 501 bytes and range 0–500. An empty
        // file has no byte to send, so it gets an unsatisfied range.
        const std::uint64_t first = (fileSize + 1) / 2;
        plan.status = 206;
        plan.headers = {{"Content-Range", first == 0 ? unsatisfiedRange(0) : contentRange({0, first}, fileSize)}};
        plan.announcedLength = first;
        plan.parts = {fileBytes(first)};
        break;
    }
    case FaultKind::DoubleLength:
        plan.framing = Framing::ByHand;
        // Two conflicting Content-Length headers are sent while the whole file is still streamed,
        // with the end marked by closing.
        plan.headers = {contentLength(half), contentLength(fileSize)};
        break;
    case FaultKind::Endless:
    case FaultKind::EndlessHuge:
        plan.framing = Framing::ByHand;
        if (fault.kind == FaultKind::EndlessHuge)
            plan.headers = {contentLength(HugeContentLength)};
        // The filler's length is Unbounded, so the body never runs out by itself and only ends by
        // being cut.
        plan.parts = {filler(EndlessPattern, Unbounded)};
        plan.ending = Ending::Cut;
        break;
    default:
        break;
    }
    return plan;
}

BodyPlan filePlan(int status, const ByteRange &range, std::uint64_t rate)
{
    BodyPlan plan;
    plan.status = status;
    plan.rate = rate;
    plan.announcedLength = range.length;
    plan.parts = {fileBytes(range.length, range.first)};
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
        // The head is sent, then endless blank padding, and the page body is never reached.
        plan.parts = {text(page.head), filler(PagePadding, Unbounded)};
        plan.ending = Ending::Cut;
        break;
    case FaultKind::PageTrickle:
        plan.rate = TrickleBytesPerSecond;
        break;
    case FaultKind::PageHuge: {
        // The wanted size is never below the page's own size, so the padding count cannot wrap.
        // For example, a 3000-byte page asked to be 10000 gets 7000 bytes of padding between head
        // and body.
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

PlannedBody::PlannedBody(BodyPlan plan, std::optional<VideoFile> file, http::Connection connection,
                         const BodySettings &settings, BodyClock &clock)
    : m_plan(std::move(plan))
    , m_file(std::move(file))
    , m_connection(connection)
    , m_settings(settings)
    , m_clock(clock)
{ }

std::ptrdiff_t PlannedBody::read(std::uint64_t, char *buffer, std::size_t size)
{
    // A stopping service cuts every body on its next read.
    if (m_clock.stopping())
        return Cut;
    const Pacer::Clock::time_point now = m_clock.now();
    // The pacer is created on the first read, so the rate is measured from when sending starts,
    // not from when the plan was made.
    if (!m_pacer)
        m_pacer.emplace(m_plan.rate, now);
    // Finished parts are skipped, including parts with zero length, before any byte is read.
    while (m_part < m_plan.parts.size() && m_done >= partLength(m_plan.parts[m_part])) {
        ++m_part;
        m_done = 0;
    }
    if (m_part == m_plan.parts.size())
        return finish();
    if (m_pacer->paced()) {
        const Pacer::Clock::time_point due = m_pacer->due(m_sent);
        if (now < due) {
            // Returning 0 after setting a pause means no bytes yet. The connection is asked for
            // more again once the due time comes.
            m_clock.pauseUntil(m_connection, due);
            return 0;
        }
    }
    const BodyPart &part = m_plan.parts[m_part];
    const std::uint64_t want =
        std::min<std::uint64_t>({size, m_pacer->pieceSize(), partLength(part) - m_done});
    const std::size_t count = fill(part, buffer, static_cast<std::size_t>(want));
    if (count == 0)
        return Cut; // the file ended before its time, or cannot be read
    m_done += count;
    m_sent += count;
    return static_cast<std::ptrdiff_t>(count);
}

std::size_t PlannedBody::fill(const BodyPart &part, char *buffer, std::size_t size) const
{
    switch (part.kind) {
    case BodyPart::Kind::Text:
        std::copy_n(part.text.data() + m_done, size, buffer);
        return size;
    case BodyPart::Kind::Filler:
        for (std::size_t i = 0; i < size; ++i)
            buffer[i] = part.text[(m_done + i) % part.text.size()];
        return size;
    case BodyPart::Kind::File: {
        if (!m_file)
            return 0;
        const posix::Result<std::size_t> read = m_file->read(part.offset + m_done, buffer, size);
        return read ? *read : 0;
    }
    }
    return 0;
}

std::ptrdiff_t PlannedBody::finish()
{
    switch (m_plan.ending) {
    case Ending::Complete:
        // With Framing::Length the library stops asking at the announced length.
        return End;
    case Ending::Stall:
        // A stall pauses once for stallLimit. The following read then cuts the connection.
        if (!m_stalled) {
            m_stalled = true;
            m_clock.pauseUntil(m_connection, m_clock.now() + m_settings.stallLimit);
            return 0;
        }
        return Cut;
    case Ending::Cut:
        return Cut;
    }
    return Cut;
}

posix::Result<http::Response> planResponse(BodyPlan plan, const std::string &contentType,
                                           std::optional<VideoFile> file, http::Connection connection,
                                           const BodySettings &settings, BodyClock &clock)
{
    // The framing and headers are copied out because the plan itself is moved into the PlannedBody
    // below.
    const Framing framing = plan.framing;
    const std::optional<std::uint64_t> length =
        framing == Framing::Length ? std::optional<std::uint64_t>(plan.announcedLength) : std::nullopt;
    const std::vector<std::pair<std::string, std::string>> headers = plan.headers;
    // The piece size depends only on the rate, so a pacer with a default start time is enough to
    // compute it.
    const std::size_t piece = Pacer(plan.rate, {}).pieceSize();
    posix::Result<http::Response> response = http::Response::stream(
        length, std::make_unique<PlannedBody>(std::move(plan), std::move(file), connection, settings, clock), piece);
    if (!response)
        return response;
    if (framing != Framing::Length)
        response->ownLengthHeaders();
    if (framing == Framing::ByHand)
        response->closeDelimited();
    response->header("Content-Type", contentType);
    for (const auto &[name, value] : headers)
        response->header(name, value);
    return response;
}

} // namespace videoservice
