// When the encoder front end writes its progress lines: steadily while ffmpeg works, quiet from
// shortly before ffmpeg's expected end, never quiet for longer than the limit. Driven with made-up
// times, as the front end's 200 ms tick and ffmpeg's progress reports would drive it.

// The front end is a program of its own, not a library: its pacing is built into this test.
#include "../../tools/encoder/ProgressPacing.cpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = ProgressPacing::Clock;

// ffmpeg at a given pace: its position after t seconds of work, reported every 200 ms like
// "-stats_period 0.2"; the front end ticks every 200 ms too, in between. Times in milliseconds.
struct SimulatedRun
{
    ProgressPacing pacing;
    std::function<double(double)> position; // media seconds after t seconds
    std::vector<double> written; // the seconds at which a progress line went out

    explicit SimulatedRun(std::function<double(double)> at)
        : position(std::move(at))
    {
        pacing.wrote(this->at(0));
        written.push_back(0);
    }

    static Clock::time_point at(int ms)
    {
        return Clock::time_point {} + 1000s + std::chrono::milliseconds(ms);
    }

    // Runs until untilMs; ffmpeg ends at endsAtMs (never, when negative).
    void runUntil(int untilMs, int endsAtMs = -1)
    {
        for (int tick = 200; tick <= untilMs; tick += 200) {
            const int report = tick - 100;
            if (endsAtMs < 0 || report < endsAtMs)
                pacing.reported(at(report), position(report / 1000.0));
            if (endsAtMs >= 0 && tick >= endsAtMs)
                pacing.ended();
            if (pacing.shouldWrite(at(tick))) {
                pacing.wrote(at(tick));
                written.push_back(tick / 1000.0);
            }
        }
    }

    double longestGap() const
    {
        double gap = 0;
        for (std::size_t i = 1; i < written.size(); ++i)
            gap = std::max(gap, written[i] - written[i - 1]);
        return gap;
    }
};

TEST(EncoderPacing, SteadyWithoutAnExpectedEnd)
{
    // No duration known, or a pace that cannot be judged yet: a line at every tick.
    SimulatedRun noDuration([](double t) { return t * 20; });
    noDuration.runUntil(10000);
    EXPECT_EQ(noDuration.written.size(), 51u);
    EXPECT_FALSE(noDuration.pacing.expectedEnd());

    SimulatedRun stalled([](double) { return 0.0; }); // still at the start: no pace at all
    stalled.pacing.setDuration(30);
    stalled.runUntil(10000);
    EXPECT_EQ(stalled.written.size(), 51u);
    EXPECT_FALSE(stalled.pacing.expectedEnd());
}

TEST(EncoderPacing, ThePaceIsJudgedOverEnoughWork)
{
    ProgressPacing pacing;
    pacing.setDuration(30);
    const Clock::time_point t0 = Clock::time_point {} + 1s;
    pacing.reported(t0, 0.0); // ffmpeg starting: not counted
    pacing.reported(t0 + 100ms, 2.0);
    pacing.reported(t0 + 300ms, 6.0);
    EXPECT_FALSE(pacing.expectedEnd()); // 200 ms of work only
    pacing.reported(t0 + 500ms, 10.0);
    ASSERT_TRUE(pacing.expectedEnd());
    // 8 s of media in 0.4 s: 20 s a second, so the remaining 20 s take one more second.
    EXPECT_NEAR(std::chrono::duration<double>(*pacing.expectedEnd() - (t0 + 1500ms)).count(), 0, 1e-6);
}

TEST(EncoderPacing, QuietShortlyBeforeTheExpectedEnd)
{
    // 30 s of media at 20 s a second: ffmpeg ends after 1.5 s, the last lines after 1.6 s.
    SimulatedRun run([](double t) { return std::min(30.0, t * 20); });
    run.pacing.setDuration(30);
    run.runUntil(1600, 1500);
    ASSERT_FALSE(run.written.empty());
    const double lastLine = run.written.back();
    // The output is quiet for between half a second and the limit before the end...
    EXPECT_GE(1.6 - lastLine, 0.5);
    EXPECT_LE(1.6 - lastLine, 1.0);
    // ... and steady before that.
    for (std::size_t i = 1; i < run.written.size(); ++i)
        EXPECT_NEAR(run.written[i] - run.written[i - 1], 0.2, 1e-9);
}

TEST(EncoderPacing, AWrongExpectationEndsTheQuietWithinTheLimit)
{
    // The source said 30 s, but the output goes on to 60 s: the quiet runs out once, and the lines
    // are steady again until ffmpeg ends.
    SimulatedRun run([](double t) { return t * 20; });
    run.pacing.setDuration(30);
    run.runUntil(3000, 3000);
    EXPECT_LE(run.longestGap(), 1.0 + 1e-9);
    int gaps = 0;
    for (std::size_t i = 1; i < run.written.size(); ++i)
        gaps += run.written[i] - run.written[i - 1] > 0.2 + 1e-9;
    EXPECT_EQ(gaps, 1) << "one quiet spell before the expected end";
    EXPECT_NEAR(run.written.back(), 2.8, 1e-9); // steady up to ffmpeg's end
}

TEST(EncoderPacing, AfterFfmpegsEndALineOnlyOncePerLimit)
{
    // A check of the result that takes long: a line once a second keeps the reader's waits short.
    SimulatedRun run([](double t) { return t * 20; });
    run.runUntil(5000, 1000);
    std::vector<double> after;
    for (double when : run.written) {
        if (when > 1.0)
            after.push_back(when);
    }
    EXPECT_EQ(after, (std::vector<double> {1.8, 2.8, 3.8, 4.8}));
}

TEST(EncoderPacing, APositionPastTheDurationMeansTheEndIsNear)
{
    SimulatedRun run([](double t) { return 31 + t; });
    run.pacing.setDuration(30);
    run.runUntil(600);
    EXPECT_FALSE(run.pacing.shouldWrite(SimulatedRun::at(800)));
    EXPECT_TRUE(run.pacing.shouldWrite(SimulatedRun::at(int(run.written.back() * 1000) + 1000)));
}

} // namespace
