/*
 * Writes progress lines and messages to two descriptors without blocking for long: every write
 * first polls for room and gives up when there is none. Messages also pass a token bucket that is
 * refilled before each message and charged per byte. A refused message is counted and the last one
 * kept, so that finish or last can report them. When both descriptors are one pipe, last joins its
 * lines into a single write.
 */
#include "OutputChannel.h"

#include "platform/Descriptor.h"
#include "platform/Poll.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

bool samePipe(int a, int b)
{
    struct stat first, second;
    // The descriptors count as one pipe only when the first is a FIFO with the same device and
    // inode as the second. A terminal or file shared by both does not count.
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && S_ISFIFO(first.st_mode)
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

OutputChannel::OutputChannel(int progressFd, int messageFd)
    : m_progressFd(progressFd)
    , m_messageFd(messageFd)
    , m_onePipe(samePipe(progressFd, messageFd))
{ }

bool OutputChannel::writeLine(int fd, std::string_view line, int waitMs, std::size_t maxLength)
{
    std::string text(line.substr(0, maxLength));
    text += '\n';
    return writeText(fd, text, waitMs);
}

bool OutputChannel::writeText(int fd, const std::string &text, int waitMs)
{
    // A pipe reports room for writing when a whole page is free, and a line shorter than that is
    // written at once, so a write after a positive poll does not block.
    const posix::Result<short> ready = posix::pollOne(fd, POLLOUT, std::chrono::milliseconds(waitMs));
    if (!ready || !(*ready & POLLOUT))
        return false;
    const posix::Result<std::size_t> written = posix::writeSome(fd, text.data(), text.size());
    return written && *written == text.size();
}

void OutputChannel::refill()
{
    auto now = Clock::now();
    double seconds = std::chrono::duration<double>(now - m_lastRefill).count();
    m_lastRefill = now;
    // Example: 80 tokens left and 0.5 s since the last refill give 80 + 125 = 205. After a long
    // pause the bucket stops at Burst, 300.
    m_tokens = std::min(Burst, m_tokens + seconds * BytesPerSecond);
}

void OutputChannel::progress(std::string_view line)
{
    writeLine(m_progressFd, line, 0);
}

void OutputChannel::message(std::string_view line)
{
    refill();
    // The cost is the line as cut to MaxLine plus its newline, which is exactly what writeLine
    // sends.
    double cost = static_cast<double>(std::min(line.size(), MaxLine) + 1);
    if (m_tokens >= cost && writeLine(m_messageFd, line, 0)) {
        m_tokens -= cost;
        return;
    }
    ++m_leftOut;
    m_lastLeftOut = std::string(line);
}

void OutputChannel::essential(std::string_view line)
{
    writeLine(m_messageFd, line, 1000);
}

std::vector<std::string> OutputChannel::leftOutSummary()
{
    std::vector<std::string> lines;
    // Example: with 3 messages left out, this gives "2 more messages left out" followed by the
    // last message itself, so the two lines account for all 3.
    if (m_leftOut > 1)
        lines.push_back("cnvrtWin32: " + std::to_string(m_leftOut - 1) + " more messages left out");
    if (m_leftOut > 0)
        lines.push_back(m_lastLeftOut);
    m_leftOut = 0;
    return lines;
}

void OutputChannel::finish()
{
    for (const std::string &line : leftOutSummary())
        essential(line);
}

void OutputChannel::last(std::string_view progressLine, std::string_view message)
{
    const std::vector<std::string> lines = leftOutSummary();
    if (!m_onePipe) {
        progress(progressLine);
        for (const std::string &line : lines)
            essential(line);
        // Each write here waits up to a second, and the closing message may run to three times a
        // normal line.
        writeLine(m_messageFd, message, 1000, MaxClosingLine);
        return;
    }
    // A single write keeps the order on the shared pipe. writeText reports failure unless the
    // whole text goes out at once.
    std::string text(progressLine.substr(0, MaxLine));
    text += '\n';
    for (std::string_view line : lines)
        text.append(line.substr(0, MaxLine)).append(1, '\n');
    text.append(message.substr(0, MaxClosingLine)).append(1, '\n');
    writeText(m_messageFd, text, 1000);
}

void OutputChannel::command(std::string_view line)
{
    writeLine(m_progressFd, line, 1000, 4000);
}
