#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What the front end writes. The reader of this output may drain it slowly, so writes never wait
// for room: a line that does not fit now is left out. Messages share a byte budget well below
// the reader's pace; progress lines are steady and small and always go out when there is room.
class OutputChannel
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double BytesPerSecond = 250.0; // for messages; progress adds about 200 B/s
    static constexpr double Burst = 300.0;
    static constexpr std::size_t MaxLine = 160;
    static constexpr std::size_t MaxClosingLine = 480; // the last line, which says how the run ended

    OutputChannel(int progressFd = 1, int messageFd = 2);

    void progress(std::string_view line);
    void message(std::string_view line); // within the budget, else left out (the last one is kept)
    void essential(std::string_view line); // always, with a short wait for room if need be
    void finish(); // says how many messages were left out, and the last one
    // The last lines of a run: the progress line, what finish() says, and the closing message,
    // which is always the very last line. When standard output and standard error are one pipe they
    // go out in one write, so that a reader takes them in one read.
    void last(std::string_view progressLine, std::string_view message);
    void command(std::string_view line); // the ffmpeg command, whole, on the progress descriptor

private:
    bool writeLine(int fd, std::string_view line, int waitMs, std::size_t maxLength = MaxLine);
    bool writeText(int fd, const std::string &text, int waitMs);
    void refill();
    std::vector<std::string> leftOutSummary();

    int m_progressFd;
    int m_messageFd;
    bool m_onePipe;
    double m_tokens = Burst;
    Clock::time_point m_lastRefill = Clock::now();
    std::size_t m_leftOut = 0;
    std::string m_lastLeftOut;
};
