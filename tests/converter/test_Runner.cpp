// The encoder runner: the poll on each tick, the completion, failures, cancelling and destruction.
#include "converter/ConverterFixture.h"
#include "platform/ProcessList.h"
#include "platform/ProcessSpawn.h"

#include <QTemporaryDir>

#include <csignal>

namespace {

// Adds to the fixture a way to start a conversion with the fake encoder in a chosen mode, the
// fake's recorded process id, and the check shared by the tests that run to completion.
class RunnerTest : public ConverterFixture
{
protected:
    using ConverterFixture::ConverterFixture;

    void start(const char *mode)
    {
        // Without this reset, the new ScopedEnv would be made first and the old one destroyed
        // after it, putting back the value from before and undoing the new mode.
        m_mode.reset(); // the old value is back before the new one is set
        m_mode = std::make_unique<fake::ScopedEnv>("QUENDAL_FAKE_ENCODER_MODE", mode);
        m_avc->SourceFile(source());
        m_avc->DestFile(destination());
        // The true argument puts "-y" into the command line, as the blank-folder tests show
        // against ConvertMedia(false) in CompletionClearsEverySetting.
        m_avc->ConvertMedia(true);
    }

    // The id of the running fake, once it has recorded itself.
    qint64 encoderPid()
    {
        const QString path = m_record + QStringLiteral(".pid");
        // Gives -1 when the fake never writes its pid file within waitFor's wait.
        if (!waitFor([&] { return QFileInfo::exists(path); }))
            return -1;
        return fake::readText(path).toLongLong();
    }

    // The converter's events without the command line.
    QStringList sequence() const
    {
        QStringList names;
        for (const ConverterEvent &event : m_events) {
            // Skipping commandLineBuilt lets the tests compare only the signals raised by the
            // polls.
            if (event.name != QStringLiteral("commandLineBuilt"))
                names.append(event.name);
        }
        return names;
    }

    // Every tick from the first to the completing one raised exactly one Converting, and the
    // completing tick raised Converting, then (optionally ErrorEvent and) Complete.
    void expectOneConvertingPerTickEndingWithComplete()
    {
        const auto convertings = named(QStringLiteral("Converting"));
        ASSERT_FALSE(convertings.empty());
        // Ticks count from 1, so Converting number i must fall on tick i + 1: no tick skipped a
        // Converting or raised two.
        for (size_t i = 0; i < convertings.size(); ++i)
            EXPECT_EQ(convertings[i].tick, static_cast<int>(i) + 1) << "poll " << i;
        const auto completes = named(QStringLiteral("Complete"));
        ASSERT_EQ(completes.size(), 1u);
        EXPECT_EQ(completes[0].tick, convertings.back().tick) << "Converting and Complete on the same tick";
        EXPECT_EQ(m_events.back().name, QStringLiteral("Complete"));
        // The timer is stopped at the end, but its interval is left at 300 ms.
        EXPECT_FALSE(m_timer.isActive());
        EXPECT_EQ(m_timer.interval(), 300);
    }

    // Holds the mode variable set until the next start or the end of the test.
    std::unique_ptr<fake::ScopedEnv> m_mode;
};

TEST_F(RunnerTest, SilentEncoderPollWaitsAndTheEndComesWithConvertingThenComplete)
{
    fake::ScopedEnv seconds("QUENDAL_FAKE_ENCODER_SECONDS", "1");
    start("silent");
    // Straight after ConvertMedia the timer already runs at 300 ms, but the first poll only comes
    // with its first tick.
    EXPECT_TRUE(m_timer.isActive());
    EXPECT_EQ(m_timer.interval(), 300);
    EXPECT_TRUE(sequence().isEmpty()) << "nothing is raised before the first tick";
    ASSERT_TRUE(waitForComplete());
    expectOneConvertingPerTickEndingWithComplete();
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(RunnerTest, ChattyEncoderIsDrainedAtMost256BytesAPoll)
{
    // In chatty mode the fake writes this many bytes before it ends.
    fake::ScopedEnv bytes("QUENDAL_FAKE_ENCODER_BYTES", "3000");
    start("chatty");
    ASSERT_TRUE(waitForComplete());
    expectOneConvertingPerTickEndingWithComplete();
    // 3000 bytes need at least 12 reads of 256 bytes, and the end one more poll.
    EXPECT_GE(count("Converting"), 13);
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(RunnerTest, EncoderThatExitsAtOnceCompletesWithoutError)
{
    start("exit"); // about 624 bytes, then exit 0
    ASSERT_TRUE(waitForComplete());
    expectOneConvertingPerTickEndingWithComplete();
    // The roughly 624 bytes take three reads of at most 256 bytes (256 + 256 + 112), and one more
    // poll sees the exit, hence at least 4.
    EXPECT_GE(count("Converting"), 4);
    EXPECT_TRUE(errors().isEmpty());
}

struct FailureCase
{
    const char *mode;
    // The exit status the fake is told to end with.
    const char *status;
    const char *last; // the line the encoder ends with, or null for none
    const char *report; // "%1" stands for the encoder's name
};

class FailureTest : public RunnerTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailureTest, IsReportedJustBeforeCompleteWithTheEncodersClosingLine)
{
    const FailureCase &c = GetParam();
    fake::ScopedEnv status("QUENDAL_FAKE_ENCODER_STATUS", c.status);
    fake::ScopedEnv last("QUENDAL_FAKE_ENCODER_LAST", c.last ? QByteArray(c.last) : QByteArray());
    start(c.mode);
    ASSERT_TRUE(waitForComplete());
    expectOneConvertingPerTickEndingWithComplete();
    // The report is the encoder's closing line when it has one; otherwise it is a message built
    // from the exit status or the signal, naming the encoder.
    EXPECT_EQ(errors(), QStringList {QString::fromUtf8(c.report).arg(OwnEncoderName::name())});
    const QStringList events = sequence();
    ASSERT_GE(events.size(), 3);
    // The failure is raised on the completing tick, between its Converting and its Complete.
    EXPECT_EQ(events.mid(events.size() - 3), QStringList({"Converting", "ErrorEvent", "Complete"}));
    EXPECT_EQ(named("ErrorEvent").front().tick, named("Complete").front().tick);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(FailureCase {"fail", "0", "cnvrtWin32: ffmpeg not found on PATH; install ffmpeg",
                                   "cnvrtWin32: ffmpeg not found on PATH; install ffmpeg"},
                      // After 3000 bytes of other lines, read 256 bytes a poll: the last line is kept.
                      FailureCase {"chatty", "3",
                                   "cnvrtWin32: ffmpeg failed (exit status 3): No space left on device",
                                   "cnvrtWin32: ffmpeg failed (exit status 3): No space left on device"},
                      // Nothing said: the status is all there is to tell.
                      FailureCase {"silent", "7", nullptr, "Conversion failed: %1 exited with status 7"},
                      // An encoder ended from outside had no last word.
                      FailureCase {"signal", "0", nullptr, "Conversion failed: %1 was ended by signal 15"}));

TEST_F(RunnerTest, AnEncoderThatClosesItsOutputAndRunsOnDoesNotHoldUpThePolls)
{
    fake::ScopedEnv status("QUENDAL_FAKE_ENCODER_STATUS", "4");
    start("linger");
    // The fake writes the .closed marker once it has closed its output, and then keeps running
    // until the .release file appears.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(m_record + QStringLiteral(".closed")); }));
    // Its output has ended and it still runs (until it is let go): the polls go on meanwhile, each
    // with its Converting, and the thread is free for everything else between them.
    const int convertings = count("Converting");
    // Four more Convertings within 10 s show that each poll returns at once, rather than blocking
    // until the process exits.
    ASSERT_TRUE(waitFor([&] { return count("Converting") >= convertings + 4; }, 10000))
        << "the poll waits for the encoder to exit";
    EXPECT_EQ(count("Complete"), 0);
    EXPECT_TRUE(m_timer.isActive());

    QFile release(m_record + QStringLiteral(".release"));
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    release.close();
    ASSERT_TRUE(waitForComplete());
    expectOneConvertingPerTickEndingWithComplete();
    // Once released, the fake exits with status 4; its last line, read before the close, is the
    // one reported.
    EXPECT_EQ(errors(), QStringList {QStringLiteral("fake encoder: closing its output")});
}

TEST_F(RunnerTest, CompletionClearsEverySetting)
{
    m_avc->RateControlBuffer("10");
    m_avc->VideoBitrateTolerance("7");
    m_avc->TargetFormat("9");
    m_avc->GroupOfPictureSize("11");
    m_avc->VideoQuantiserScale("12");
    m_avc->MaxVideoBitrate("13");
    m_avc->DeInterlace(true);
    m_avc->SameQuality(true);
    m_avc->VideoSize("3");
    m_avc->VideoBitrate("1");
    m_avc->VideoFrameRate("2");
    m_avc->VideoCodec("4");
    m_avc->VideoFourCCTag("5");
    m_avc->VideoAspectRatio("6");
    m_avc->ForceFormat("8");
    m_avc->AudioBitrate("18");
    m_avc->AudioCodec("16");
    m_avc->AudioFourCCTag("17");
    m_avc->AudioSamples("19");
    m_avc->AudioChannels("20");
    start("exit");
    ASSERT_TRUE(waitForComplete());

    // After a completion, the source is gone, so the first call reports only the missing source.
    m_avc->ConvertMedia(true);
    EXPECT_EQ(errors(), QStringList {"No source filename defined"});
    m_avc->SourceFile(source());
    m_avc->ConvertMedia(true);
    EXPECT_EQ(errors(), QStringList({"No source filename defined", "No destination filename defined"}));
    m_avc->DestFile(destination());
    m_avc->ConvertMedia(false);
    // None of the twenty options set before the first run show up, and without "-y" for
    // ConvertMedia(false), only the source and destination are left.
    EXPECT_EQ(lastCommandLine(),
              encoderPath() + QStringLiteral(" -i \"") + source() + QStringLiteral("\" \"") + destination()
                  + '"');
    // Waits for the second Complete, the one from this third ConvertMedia call.
    ASSERT_TRUE(waitForComplete(2));
}

TEST_F(RunnerTest, TicksReachingAnIdleConverterDoNothing)
{
    // A 10 ms interval makes five idle ticks come quickly.
    m_timer.setInterval(10);
    m_timer.start();
    ASSERT_TRUE(waitFor([&] { return m_ticks >= 5; }));
    m_timer.stop();
    EXPECT_TRUE(m_events.empty());

    start("exit");
    ASSERT_TRUE(waitForComplete());
    const size_t events = m_events.size();
    // As the conversion window does after Complete: the timer runs on.
    m_timer.start();
    const int ticks = m_ticks;
    ASSERT_TRUE(waitFor([&] { return m_ticks >= ticks + 5; }));
    m_timer.stop();
    EXPECT_EQ(m_events.size(), events);
}

TEST_F(RunnerTest, CancelEndsTheEncoderAndTheNextPollCompletesWithoutError)
{
    // In hang mode the fake never ends by itself, so only the cancel can finish this run.
    start("hang");
    const qint64 pid = encoderPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return count("Converting") >= 2; }));
    const size_t events = m_events.size();
    m_avc->CancelConvert();
    EXPECT_EQ(m_events.size(), events) << "CancelConvert raises nothing itself";
    EXPECT_TRUE(m_timer.isActive()) << "CancelConvert leaves the timer alone";
    ASSERT_TRUE(waitForComplete());
    // A cancel is not a failure: the next poll sees the ended encoder and completes without an
    // ErrorEvent.
    EXPECT_TRUE(errors().isEmpty()) << qPrintable(errors().join('\n'));
    EXPECT_FALSE(fake::processExists(pid));
    EXPECT_FALSE(m_timer.isActive());
}

TEST_F(RunnerTest, CancelFromAConvertingHandler)
{
    bool cancelled = false;
    QObject::connect(m_avc.get(), &AVC::Converting, [&] {
        // Converting comes on every tick, so the flag limits this handler to a single
        // CancelConvert, made from inside the poll.
        if (!cancelled) {
            cancelled = true;
            m_avc->CancelConvert();
        }
    });
    start("hang");
    ASSERT_TRUE(waitForComplete());
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(RunnerTest, CancelOnAnIdleConverterEndsMatchingProcessesAndRaisesNothing)
{
    fake::ScopedEnv mode("QUENDAL_FAKE_ENCODER_MODE", "hang");
    // An upper-cased copy of the encoder's name, behind a prefix; the test shows that it still
    // counts as a match.
    const QString upper = m_app.path() + QStringLiteral("/OLD-") + OwnEncoderName::name().toUpper();
    const QString other = encoderPath() + QStringLiteral(".bak");
    ASSERT_TRUE(fake::installAs(upper));
    ASSERT_TRUE(fake::installAs(other));
    platform::PipedProcess matching;
    platform::PipedProcess unrelated;
    ASSERT_TRUE(matching.start({upper}));
    ASSERT_TRUE(unrelated.start({other}));

    m_avc->CancelConvert();
    const platform::ProcessExit exit = matching.waitForExit();
    // The matching process is ended with SIGKILL.
    EXPECT_EQ(exit.kind, platform::ProcessExit::Signalled);
    EXPECT_EQ(exit.code, SIGKILL);
    char buffer[64];
    // Only a process whose name ends in the encoder's name is ended; the ".bak" copy keeps
    // writing.
    EXPECT_GT(unrelated.readOutput(buffer, sizeof buffer), 0) << "a name that does not end so runs on";
    EXPECT_TRUE(fake::processExists(unrelated.pid()));
    unrelated.killAndReap();
    matching.closeOutput();
    EXPECT_TRUE(m_events.empty());
    EXPECT_FALSE(m_timer.isActive());
}

TEST_F(RunnerTest, CancelEndsTheEncodersOfOtherConvertersToo)
{
    QTimer otherTimer;
    auto other = std::make_unique<AVC>(&otherTimer);
    QStringList otherEvents;
    QObject::connect(other.get(), &AVC::ErrorEvent, [&](const QString &text) { otherEvents.append(text); });
    QObject::connect(other.get(), &AVC::Complete, [&] { otherEvents.append("Complete"); });

    start("hang");
    other->SourceFile(source());
    other->DestFile(m_app.downloads() + QStringLiteral("other.wav"));
    other->ConvertMedia(true);
    // One encoder for each converter, both children of this test process.
    ASSERT_EQ(fake::childProcesses().size(), 2);
    ASSERT_TRUE(waitFor([&] { return count("Converting") >= 1; }));

    m_avc->CancelConvert();
    ASSERT_TRUE(waitForComplete());
    ASSERT_TRUE(waitFor([&] { return otherEvents.contains("Complete"); }));
    EXPECT_TRUE(errors().isEmpty());
    // The other converter did not cancel: to it its encoder was ended from outside.
    EXPECT_EQ(otherEvents,
              QStringList({QStringLiteral("Conversion failed: ") + OwnEncoderName::name()
                               + QStringLiteral(" was ended by signal 9"),
                           "Complete"}));
}

TEST_F(RunnerTest, CancelLeavesAProcessNamedLikeTheRealEncoderAlone)
{
    // As a user's own conversion would run: a process named exactly like the encoder, elsewhere.
    QTemporaryDir elsewhere;
    const QString real = elsewhere.path() + QStringLiteral("/cnvrtWin32.dll");
    ASSERT_TRUE(fake::installAs(real));
    platform::PipedProcess users;
    {
        // These variables are scoped, so only this start sees them; they are restored before
        // start("hang").
        fake::ScopedEnv mode("QUENDAL_FAKE_ENCODER_MODE", "hang");
        fake::ScopedEnv record("QUENDAL_FAKE_ENCODER_RECORD", QByteArray());
        ASSERT_TRUE(users.start({real}));
    }
    start("hang");
    ASSERT_TRUE(waitFor([&] { return count("Converting") >= 1; }));
    m_avc->CancelConvert(); // while converting
    ASSERT_TRUE(waitForComplete());
    m_avc->CancelConvert(); // and idle
    char buffer[64];
    // Neither the cancel while converting nor the cancel while idle reached a process named
    // exactly cnvrtWin32.dll outside the application folder.
    EXPECT_GT(users.readOutput(buffer, sizeof buffer), 0) << "it still writes";
    EXPECT_TRUE(fake::processExists(users.pid()));
    users.killAndReap();
}

TEST_F(RunnerTest, DestroyingAnActiveConverterEndsOnlyItsOwnEncoder)
{
    const QString bystanderPath = m_app.path() + QStringLiteral("/bystander-") + OwnEncoderName::name();
    ASSERT_TRUE(fake::installAs(bystanderPath));
    platform::PipedProcess bystander;
    {
        fake::ScopedEnv mode("QUENDAL_FAKE_ENCODER_MODE", "hang");
        fake::ScopedEnv record("QUENDAL_FAKE_ENCODER_RECORD",
                               QFile::encodeName(m_record + QStringLiteral("-bystander")));
        ASSERT_TRUE(bystander.start({bystanderPath}));
    }

    start("hang");
    const qint64 pid = encoderPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return count("Converting") >= 1; }));
    // Destruction ends the converter's own encoder by its pid, unlike an idle CancelConvert, which
    // ends by name; the bystander's name ends in the encoder's name and still survives.
    m_avc.reset();
    EXPECT_FALSE(fake::processExists(pid)) << "killed and reaped";
    EXPECT_TRUE(fake::processExists(bystander.pid())) << "nothing is killed by name";
    bystander.killAndReap();

    // The owner's timer lives on, its ticks reach no converter, and a new converter can use it.
    const size_t events = m_events.size();
    const int ticks = m_ticks;
    ASSERT_TRUE(waitFor([&] { return m_ticks >= ticks + 2; }));
    EXPECT_EQ(m_events.size(), events);
    // The fixture's timer is reused by a fresh converter, which must run normally.
    m_avc = makeConverter(m_timer);
    start("exit");
    ASSERT_TRUE(waitForComplete());
}

// An application folder whose path holds blanks.
class BlankFolderTest : public RunnerTest
{
protected:
    // Hands the fixture a folder template that holds blanks.
    BlankFolderTest()
        : RunnerTest(QDir::tempPath() + QStringLiteral("/quendal app folder-XXXXXX"))
    { }
};

TEST_F(BlankFolderTest, TheEncoderStartsThroughABlankFreeAliasUnderItsOwnName)
{
    ASSERT_TRUE(m_app.path().contains(QLatin1Char(' ')));
    start("hang");
    const QString line = lastCommandLine();
    // The program is the text up to the first blank, so it only ends in the encoder's name when
    // its alias path holds no blank.
    const QString program = line.section(QLatin1Char(' '), 0, 0);
    EXPECT_TRUE(program.endsWith(QLatin1Char('/') + OwnEncoderName::name())) << qPrintable(line);
    EXPECT_EQ(line.mid(program.size()),
              QStringLiteral(" -i \"") + source() + QStringLiteral("\" -y \"") + destination() + '"');

    const qint64 pid = encoderPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return recordedArguments().size() == 5; }));
    // The quoted source and destination each arrive as a single argument, blanks and all.
    EXPECT_EQ(recordedArguments(), QStringList({program, "-i", source(), "-y", destination()}));
    // The kernel keeps 15 characters of the name.
    EXPECT_EQ(fake::readText(QStringLiteral("/proc/%1/comm").arg(pid)),
              OwnEncoderName::name().left(15) + '\n');
    QString image;
    for (const platform::ProcessEntry &entry : platform::processSnapshot()) {
        if (entry.pid == pid)
            image = entry.imageName;
    }
    // The process snapshot gives the full name, not the kernel's 15-character cut.
    EXPECT_EQ(image, OwnEncoderName::name());

    m_avc->CancelConvert();
    ASSERT_TRUE(waitForComplete());
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(BlankFolderTest, AConversionRunsToItsEnd)
{
    start("exit");
    ASSERT_TRUE(waitForComplete());
    EXPECT_TRUE(errors().isEmpty());
    const QStringList args = recordedArguments();
    ASSERT_EQ(args.size(), 5);
    // The encoder was started through its blank-free alias, not through the folder with blanks.
    EXPECT_FALSE(args.first().contains(QLatin1Char(' ')));
    EXPECT_EQ(args.mid(1), QStringList({"-i", source(), "-y", destination()}));
}

} // namespace
