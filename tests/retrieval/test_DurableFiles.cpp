// A crash or a power cut right after "File downloaded." or "Done!" never leaves the final name
// without its data: the program (the real start-up in a process of its own, driven through its
// automation hook) downloads and converts under strace, and the trace shows, for the video and for
// the converted file, the data flushed (fdatasync) before the rename into place, and the folder
// flushed (fsync) after it.
#include "support/SampleClip.h"
#include "support/TempAppFolder.h"
#include "support/VideoServiceProcess.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

namespace {

// One traced call that succeeded.
struct Call
{
    qint64 pid = 0;
    QString name; // fdatasync, fsync, rename
    QString path; // the descriptor's file, or the rename's source
    QString target; // the rename's destination
};

// The calls of strace's "-f -y" output that returned 0. A call that another process interrupted
// shows as "<unfinished ...>" and its end on a later line; the line where it started counts.
QList<Call> readTrace(const QString &path)
{
    const QRegularExpression flush(QStringLiteral(R"(^(\d+)\s+(fdatasync|fsync)\(\d+<(.*)>)"));
    const QRegularExpression rename(QStringLiteral(
        R"re(^(\d+)\s+(?:rename\(|renameat2?\(AT_FDCWD(?:<[^>]*>)?, )"(.*)", (?:AT_FDCWD(?:<[^>]*>)?, )?"(.*)")re"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Call> calls;
    QMap<qint64, qsizetype> unfinished; // a process's call whose result is on a later line
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qint64 pid = line.section(QLatin1Char(' '), 0, 0).toLongLong();
        if (line.contains(QLatin1String(" resumed>"))) {
            if (unfinished.contains(pid) && !line.contains(QLatin1String(") = 0")))
                calls.removeAt(unfinished.value(pid));
            unfinished.remove(pid);
            continue;
        }
        Call call;
        if (const QRegularExpressionMatch m = flush.match(line); m.hasMatch()) {
            call = {pid, m.captured(2), m.captured(3), {}};
        } else if (const QRegularExpressionMatch r = rename.match(line); r.hasMatch()) {
            call = {pid, QStringLiteral("rename"), r.captured(2), r.captured(3)};
        } else {
            continue;
        }
        if (line.contains(QLatin1String("<unfinished ...>"))) {
            unfinished.insert(pid, calls.size());
            calls.append(call);
        } else if (line.contains(QLatin1String(") = 0"))) {
            calls.append(call);
        }
    }
    return calls;
}

std::optional<qsizetype> find(const QList<Call> &calls, qsizetype from, const std::function<bool(const Call &)> &wanted)
{
    for (qsizetype i = from; i < calls.size(); ++i) {
        if (wanted(calls[i]))
            return i;
    }
    return std::nullopt;
}

std::string listed(const QList<Call> &calls)
{
    QStringList lines;
    for (const Call &call : calls)
        lines.append(QStringLiteral("%1 %2 %3 %4").arg(call.pid).arg(call.name, call.path, call.target));
    return lines.join(QLatin1Char('\n')).toStdString();
}

// In one process: the data of the file at temporary is flushed, then it is renamed to final, then
// the folder is flushed; and it is not renamed before its data was flushed.
void expectFlushedAroundTheRename(const QList<Call> &calls, const std::function<bool(const QString &)> &isTemporary,
                                  const QString &final, const QString &folder)
{
    const std::optional<qsizetype> rename = find(calls, 0, [&](const Call &c) {
        return c.name == QLatin1String("rename") && isTemporary(c.path) && c.target == final;
    });
    ASSERT_TRUE(rename) << "no rename to " << final.toStdString() << " in:\n" << listed(calls);
    const qint64 pid = calls[*rename].pid;
    const std::optional<qsizetype> data = find(calls, 0, [&](const Call &c) {
        return c.pid == pid && c.name == QLatin1String("fdatasync") && isTemporary(c.path);
    });
    ASSERT_TRUE(data) << "the data was never flushed:\n" << listed(calls);
    EXPECT_LT(*data, *rename) << "the file took its name before its data was on the disk:\n" << listed(calls);
    const std::optional<qsizetype> entry = find(calls, *rename + 1, [&](const Call &c) {
        return c.pid == pid && c.name == QLatin1String("fsync") && c.path == folder;
    });
    EXPECT_TRUE(entry) << "the folder was not flushed after the rename:\n" << listed(calls);
}

// The program run by the test under strace, with its automation hook on its standard input and
// output.
class TracedProgram
{
public:
    TracedProgram(const QString &trace, const QStringList &program, const QString &cache)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUENDAL_AUTOMATION"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        // A traced process cannot have its leak check stop the world with ptrace in turn; every
        // other check of a sanitizer build stays on.
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("strace")),
                        QStringList {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
                                     QStringLiteral("--seccomp-bpf"), QStringLiteral("-e"),
                                     QStringLiteral("trace=fdatasync,fsync,rename,renameat,renameat2"),
                                     QStringLiteral("-o"), trace, QStringLiteral("--")}
                            + program);
    }
    ~TracedProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    void send(const QString &command) { m_process.write(command.toUtf8() + '\n'); }
    // Waits for a report line; false when it did not come in time or an error came instead.
    bool waitFor(const QString &report, int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_reports += QString::fromUtf8(m_process.readAllStandardOutput());
            for (const QString &line : m_reports.split(QLatin1Char('\n'))) {
                if (line == report)
                    return true;
                if (line.startsWith(QLatin1String("text Label4 Error:")) || line.startsWith(QLatin1String("error ")))
                    return false;
            }
            m_process.waitForReadyRead(100);
        }
        return false;
    }
    // Closes the window; true when the program ended with 0.
    bool close()
    {
        send(QStringLiteral("close"));
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }
    QString output() { return m_reports + QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QString m_reports;
};

// strace can follow a process here (a container may forbid ptrace).
bool canTrace(QString &why)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        why = QStringLiteral("strace is missing: scripts/setup installs it");
        return false;
    }
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(strace, {QStringLiteral("-qq"), QStringLiteral("-e"), QStringLiteral("trace=none"), QStringLiteral("true")});
    if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        return true;
    why = QStringLiteral("strace cannot trace here: ") + QString::fromUtf8(probe.readAll()).trimmed();
    return false;
}

TEST(DurableFiles, theVideoAndTheConvertedFileAreFlushedBeforeTheirRenameAndTheFolderAfterIt)
{
    QString why;
    if (!canTrace(why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir library;
    QTemporaryDir scratch;
    ASSERT_TRUE(makeSampleClip(library.path() + QStringLiteral("/Sample Clip.flv")));
    TempAppFolder app;
    ASSERT_TRUE(app.installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")));
    VideoServiceProcess service(library.path());
    ASSERT_TRUE(service.isRunning());
    // An earlier copy of each stands, as after an earlier run: the renames replace them.
    const QString downloads = QFileInfo(app.downloads()).canonicalFilePath();
    for (const char *name : {"Sample Clip.flv", "Sample Clip.mov"}) {
        QFile earlier(downloads + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier copy");
    }

    const QString trace = scratch.filePath(QStringLiteral("trace.txt"));
    TracedProgram program(trace, {QStringLiteral(QUENDAL_WINDOW_PROCESS), app.path(), service.host()},
                          scratch.filePath(QStringLiteral("cache")));
    ASSERT_TRUE(program.waitFor(QStringLiteral("ready"), 60000)) << program.output().toStdString();
    program.send(QStringLiteral("select Combo1 QuickTime MOV"));
    program.send(QStringLiteral("clipboard ") + service.watchAddress(QStringLiteral("Sample Clip.flv")));
    program.send(QStringLiteral("repaint"));
    program.send(QStringLiteral("click btnDownload"));
    ASSERT_TRUE(program.waitFor(QStringLiteral("text Label4 Done!"), 120000)) << program.output().toStdString();
    ASSERT_TRUE(program.close()) << program.output().toStdString();

    const QList<Call> calls = readTrace(trace);
    {
        SCOPED_TRACE("the video");
        const QString video = downloads + QStringLiteral("/Sample Clip.flv");
        expectFlushedAroundTheRename(
            calls, [&](const QString &path) { return path == video + QStringLiteral(".part"); }, video, downloads);
    }
    {
        SCOPED_TRACE("the converted file");
        // The encoder's hidden temporary name beside it: ".Sample Clip.mov.UNIQUE.part.mov".
        const QString temporary = downloads + QStringLiteral("/.Sample Clip.mov.");
        expectFlushedAroundTheRename(
            calls,
            [&](const QString &path) { return path.startsWith(temporary) && path.endsWith(QLatin1String(".part.mov")); },
            downloads + QStringLiteral("/Sample Clip.mov"), downloads);
    }
    QFile converted(downloads + QStringLiteral("/Sample Clip.mov"));
    EXPECT_GT(converted.size(), 100) << "the converted file did not replace the earlier copy";
}

} // namespace
