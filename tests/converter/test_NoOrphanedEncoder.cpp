// The program killed outright during a conversion (kill -9, as a crash or a logout would end it)
// leaves nothing running and nothing half-written: the real program in a process of its own
// downloads a clip from the local video service and converts it with the build's cnvrtWin32.dll and
// the real ffmpeg; while ffmpeg writes, the program is sent SIGKILL. Its encoder gets SIGTERM (the
// parent-death signal it was started with), ends its ffmpeg and removes its hidden partial output.
#include "converter/ProcessTable.h"
#include "support/SampleClip.h"
#include "support/TempAppFolder.h"
#include "support/VideoServiceProcess.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

// Every process below pid (children, their children ...).
QList<qint64> descendantsOf(qint64 pid)
{
    QList<qint64> found;
    for (qint64 child : proc::childrenOf(pid))
        found << child << descendantsOf(child);
    return found;
}

bool gone(qint64 pid)
{
    const std::optional<proc::Status> status = proc::status(pid);
    return !status || status->state == 'Z';
}

QStringList hiddenParts(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.part*")}, QDir::Files | QDir::Hidden);
}

TEST(NoOrphanedEncoder, ProgramKilledMidConversionLeavesNoEncoderNoFfmpegAndNoPartialOutput)
{
    QTemporaryDir library, cache;
    // Long enough that the conversion is still running when the program is killed.
    ASSERT_TRUE(makeSampleClip(library.path() + QStringLiteral("/Long Clip.flv"), 120));
    TempAppFolder app;
    ASSERT_TRUE(app.installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")));
    VideoServiceProcess service(library.path());
    ASSERT_TRUE(service.isRunning());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUENDAL_AUTOMATION"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QUENDAL_WINDOW_PROCESS), {app.path(), service.host()});
    ASSERT_TRUE(program.waitForStarted(10000));
    const auto send = [&program](const QString &line) { program.write(line.toUtf8() + '\n'); };
    QString reports;
    const auto waitForReport = [&](const QString &line, int ms) {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && program.state() != QProcess::NotRunning) {
            reports += QString::fromUtf8(program.readAllStandardOutput());
            if (reports.split(QLatin1Char('\n')).contains(line))
                return true;
            program.waitForReadyRead(100);
        }
        return false;
    };
    ASSERT_TRUE(waitForReport(QStringLiteral("ready"), 60000)) << reports.toStdString();
    send(QStringLiteral("select Combo1 AVI (MPEG4-XviD-Best Quality)"));
    send(QStringLiteral("clipboard ") + service.watchAddress(QStringLiteral("Long Clip.flv")));
    send(QStringLiteral("repaint"));
    send(QStringLiteral("click btnDownload"));

    // The encoder runs, its ffmpeg (shut in or not) below it, and the hidden output is being written.
    const qint64 pid = program.processId();
    QList<qint64> encoders, below;
    const QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        encoders.clear();
        for (qint64 child : proc::childrenOf(pid)) {
            const std::optional<proc::Status> status = proc::status(child);
            if (status && status->name.startsWith("cnvrtWin32"))
                encoders << child;
        }
        below = encoders.isEmpty() ? QList<qint64>() : descendantsOf(encoders.front());
        bool writing = false;
        for (const QString &part : hiddenParts(app.downloads()))
            writing = writing || (part.endsWith(QLatin1String(".avi")) && QFileInfo(app.downloads() + part).size() > 0);
        if (!encoders.isEmpty() && !below.isEmpty() && writing)
            break;
        program.waitForReadyRead(50);
        reports += QString::fromUtf8(program.readAllStandardOutput());
    }
    ASSERT_EQ(encoders.size(), 1) << reports.toStdString();
    ASSERT_FALSE(below.isEmpty());
    below = descendantsOf(encoders.front()); // all of them, bubblewrap's too

    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(program.waitForFinished(10000));

    const QList<qint64> ours = QList<qint64> {encoders.front()} + below;
    const QDeadlineTimer ending(15000);
    while (!ending.hasExpired() && !std::all_of(ours.begin(), ours.end(), gone))
        QThread::msleep(50);
    for (qint64 process : ours)
        EXPECT_TRUE(gone(process)) << "process " << process << " outlived the program";
    EXPECT_EQ(hiddenParts(app.downloads()).filter(QStringLiteral(".avi")), QStringList());
    EXPECT_FALSE(QFileInfo::exists(app.downloads() + QStringLiteral("Long Clip.avi")));
}

} // namespace
