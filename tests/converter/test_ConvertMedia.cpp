// What ConvertMedia reports when it cannot start, and that it starts once the cause is gone.
#include "converter/ConverterFixture.h"

#include <QDir>

namespace {

// Counts the entries of /proc/self/fd, which are this process's open descriptors. Comparing counts
// before and after shows whether a failed start left pipe ends open.
int openDescriptorCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

class ConvertMediaTest : public ConverterFixture
{
};

struct MissingPathCase
{
    bool source;
    bool destination;
    const char *error;
};

// Each case builds its own converter on the fixture's timer and records errors, built lines and
// Converting in order. The error must be the only entry. So a missing path is found before any
// line is built, the source is checked before the destination, the timer stays stopped and no
// child starts.
TEST_F(ConvertMediaTest, MissingPathsAreReportedSourceFirstAndNothingStarts)
{
    const MissingPathCase cases[] = {
        {false, false, "No source filename defined"},
        {false, true, "No source filename defined"},
        {true, false, "No destination filename defined"},
    };
    for (const MissingPathCase &c : cases) {
        AVC avc(&m_timer);
        QStringList seen;
        QObject::connect(&avc, &AVC::ErrorEvent, [&](const QString &text) { seen.append(text); });
        QObject::connect(&avc, &AVC::commandLineBuilt, [&](const QString &) { seen.append("built"); });
        QObject::connect(&avc, &AVC::Converting, [&] { seen.append("Converting"); });
        if (c.source)
            avc.SourceFile(source());
        if (c.destination)
            avc.DestFile(destination());
        avc.ConvertMedia(true);
        EXPECT_EQ(seen, QStringList {QString::fromUtf8(c.error)});
        EXPECT_FALSE(m_timer.isActive());
        EXPECT_TRUE(fake::childProcesses().isEmpty());
    }
}

// A failed call keeps earlier settings: the codec set before the error shows up in the line of the
// second call.
TEST_F(ConvertMediaTest, AfterAMissingPathTheSettingsStayAndTheNextCallStarts)
{
    m_avc->DestFile(destination());
    m_avc->AudioCodec(QStringLiteral("pcm_s16le"));
    m_avc->ConvertMedia(true);
    EXPECT_EQ(errors(), QStringList {"No source filename defined"});
    m_avc->SourceFile(source());
    m_avc->ConvertMedia(true);
    EXPECT_TRUE(lastCommandLine().contains(QStringLiteral(" -y -acodec pcm_s16le \"")));
    // A started conversion runs the shared timer at 300 ms, replacing the fixture's 1000.
    EXPECT_TRUE(m_timer.isActive());
    EXPECT_EQ(m_timer.interval(), 300);
    ASSERT_TRUE(waitForComplete());
    // The successful run added no further error.
    EXPECT_EQ(errors(), QStringList {"No source filename defined"});
    // value(1) gives an empty string when nothing was recorded, so the check fails rather than
    // reading out of range.
    EXPECT_EQ(recordedArguments().value(1), QStringLiteral("-i"));
}

TEST_F(ConvertMediaTest, AMissingEncoderIsReportedAfterTheCommandLineIsBuilt)
{
    ASSERT_TRUE(QFile::remove(encoderPath()));
    m_avc->SourceFile(source());
    m_avc->DestFile(destination());
    m_avc->ForceFormat(QStringLiteral("wav"));
    m_avc->ConvertMedia(true);
    // Exactly two events: the line is built before the encoder is looked for, and nothing follows
    // the error.
    ASSERT_EQ(m_events.size(), 2u);
    EXPECT_EQ(m_events[0].name, QStringLiteral("commandLineBuilt"));
    // No short form for a missing file: the line starts with the input flag.
    EXPECT_EQ(m_events[0].text,
              QStringLiteral(" -i \"") + source() + QStringLiteral("\" -y -f wav \"") + destination() + '"');
    EXPECT_EQ(m_events[1].name, QStringLiteral("ErrorEvent"));
    EXPECT_EQ(m_events[1].text, QStringLiteral("Unable to locate ") + OwnEncoderName::name());
    EXPECT_FALSE(m_timer.isActive());
    EXPECT_TRUE(fake::childProcesses().isEmpty());

    // The settings are kept: with the encoder in place the same converter starts.
    ASSERT_TRUE(fake::installAs(encoderPath()));
    m_avc->ConvertMedia(true);
    ASSERT_TRUE(waitForComplete());
    EXPECT_EQ(recordedArguments(),
              QStringList({encoderPath(), "-i", source(), "-y", "-f", "wav", destination()}));
}

// A directory at the encoder's path is reported just as if no file were there.
TEST_F(ConvertMediaTest, AFolderNamedLikeTheEncoderIsMissing)
{
    ASSERT_TRUE(QFile::remove(encoderPath()));
    ASSERT_TRUE(QDir(m_app.path()).mkdir(OwnEncoderName::name()));
    m_avc->SourceFile(source());
    m_avc->DestFile(destination());
    m_avc->ConvertMedia(true);
    EXPECT_EQ(errors(), QStringList {QStringLiteral("Unable to locate ") + OwnEncoderName::name()});
    EXPECT_FALSE(m_timer.isActive());
}

TEST_F(ConvertMediaTest, AnEncoderThatCannotBeStartedIsReportedAndLeavesEverythingAsItWas)
{
    // Without the owner execute bit the file is found but cannot be started.
    ASSERT_TRUE(QFile::setPermissions(encoderPath(), QFile::ReadOwner | QFile::WriteOwner));
    const int descriptors = openDescriptorCount();
    m_avc->SourceFile(source());
    m_avc->DestFile(destination());
    m_avc->VideoCodec(QStringLiteral("mpeg4"));
    m_avc->ConvertMedia(true);
    EXPECT_EQ(
        errors(),
        QStringList {QStringLiteral("Unable to start ") + OwnEncoderName::name() + ": Permission denied"});
    EXPECT_FALSE(m_timer.isActive());
    // A failed start does not set the 300 ms interval that a successful one does.
    EXPECT_EQ(m_timer.interval(), 1000) << "the timer is left untouched";
    EXPECT_EQ(openDescriptorCount(), descriptors) << "both pipe ends are released";
    EXPECT_TRUE(fake::childProcesses().isEmpty());

    // Idle: ticks do nothing.
    m_timer.setInterval(10);
    m_timer.start();
    const int ticks = m_ticks;
    ASSERT_TRUE(waitFor([&] { return m_ticks >= ticks + 5; }));
    m_timer.stop();
    EXPECT_EQ(count("Converting") + count("Complete"), 0);

    // The settings were not cleared: the next start uses them.
    ASSERT_TRUE(QFile::setPermissions(encoderPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Without overwrite, the recorded arguments carry no -y.
    m_avc->ConvertMedia(false);
    ASSERT_TRUE(waitForComplete());
    EXPECT_EQ(recordedArguments(),
              QStringList({encoderPath(), "-i", source(), "-vcodec", "mpeg4", destination()}));
}

TEST_F(ConvertMediaTest, ASecondStartWhileRunningIsRefused)
{
    // Hang mode keeps the first encoder running, so the second call meets a running conversion.
    fake::ScopedEnv mode("QUENDAL_FAKE_ENCODER_MODE", "hang");
    m_avc->SourceFile(source());
    m_avc->DestFile(destination());
    m_avc->ConvertMedia(true);
    ASSERT_TRUE(m_timer.isActive());
    ASSERT_TRUE(waitFor([&] { return count("Converting") >= 1; }));
    m_avc->ConvertMedia(true);
    EXPECT_EQ(errors(), QStringList {"A conversion is already running"});
    // The refused call started no second child.
    EXPECT_EQ(fake::childProcesses().size(), 1);
    // Cancelling still ends in Complete and adds no error of its own.
    m_avc->CancelConvert();
    ASSERT_TRUE(waitForComplete());
    EXPECT_EQ(errors(), QStringList {"A conversion is already running"});
}

} // namespace
