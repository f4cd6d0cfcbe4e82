// End-to-end download of a large video through the real window, from the click of "Download!" to
// "File downloaded.", beside `curl -o` of the same /get_video address in the same run: once with
// the local video service unthrottled and once at 20 MB/s. Prints both times, their ratio and the
// peak resident size of this process, which runs the window. Beside them, the bare floor of writing
// the body in 1 KiB pieces: the same bytes copied by a plain read/write loop with no window at all.
//
// The download reads the whole body before its first 1 KiB piece is written, so unthrottled its
// time is judged against curl's time plus that floor, measured in the same round (at most 1.25 x,
// median of the rounds), and its chunk loop against the floor alone (at most 1.3 x). At 20 MB/s
// the rate decides: at least 0.9 x curl's speed.
//
// After its chunk loop the window flushes the video to the disk (fdatasync) before it renames it
// into place, and the folder after (fsync). Neither curl -o nor the bare loop does, so the times
// judged above end with the chunk loop; the flush is measured apart, from the end of the chunk loop
// to "File downloaded.", beside the same fdatasync after the bare loop, and printed with its share
// of the whole download.
//
//   retrieval_bench_EndToEndDownload [MiB] [rounds]
//
// The room the download takes on the disk of the download folder is sampled during its chunk loop:
// the spooled body (a file without a name) and the partial video, as the blocks the file system
// holds for them. The spool gives back what the chunk loop has copied out of it, so the peak is
// judged against the video's size: at most 1.1 x (two copies would be 2 x).
//
// MiB is the video's size (default 256); rounds the number of unthrottled rounds (default 5),
// whose median times are compared. The throttled run is one round: its time is the rate's.
//
// The video service is the build's quendal-videoservice beside the program (QUENDAL_APP_DIR, or
// ../bin from this executable). Exit status: 0 when every target is met, 2 when one is missed, 1
// when the benchmark could not run.

#include "ProcessStatus.h"
#include "app/AppearanceSetup.h"
#include "app/frmMain.h"
#include "platform/ApplicationFolder.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/Inet.h"
#include "retrieval/InetState.h"
#include "retrieval/Resolver.h"

#include "tools/VideoServiceHarness.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 DefaultMiB = 256;
constexpr int DefaultRounds = 5; // unthrottled; the medians count, as single runs of a second vary
constexpr qint64 ThrottledRate = 20000000; // bytes per second
constexpr double UnthrottledTarget = 1.25; // the window's time over curl's plus the bare loop's, at most
constexpr double ChunkLoopTarget = 1.3; // the window's chunk loop over the bare loop, at most
constexpr double ThrottledTarget = 0.9; // the window's speed as a share of curl's, at least
constexpr qint64 PeakLimitBytes = 100 * 1000 * 1000;
constexpr double RoomTarget = 1.1; // the peak room on the disk during the chunk loop over the video's size, at most
const char *const ClipTitle = "Bench Clip";
// The watch page's script block: {"video_id": "...", "t": "..."}.
const char *const IdPattern = R"re("video_id": "([^"]+)")re";
const char *const TokenPattern = R"re("t": "([^"]+)")re";

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

// A field of /proc/self/status (VmHWM, VmRSS) in bytes.
qint64 statusBytes(const char *field)
{
    const qint64 kb = statusKb(field);
    return kb < 0 ? -1 : kb * 1024;
}

double megabytes(qint64 bytes)
{
    return double(bytes) / 1e6;
}

// Runs the event loop until done() holds or the time is up, looking again every 10 ms.
bool waitUntil(const std::function<bool()> &done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// Random bytes, written 1 MiB at a time.
void writeRandomVideo(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
    QRandomGenerator generator(20240607);
    QList<quint32> block(256 * 1024);
    for (qint64 left = bytes; left > 0;) {
        generator.fillRange(block.data(), block.size());
        const qint64 piece = qMin<qint64>(left, block.size() * qint64(sizeof(quint32)));
        if (file.write(reinterpret_cast<const char *>(block.constData()), piece) != piece)
            fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        left -= piece;
    }
}

// True when both files hold the same bytes; read 1 MiB at a time.
bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly)
        || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        if (first.read(1 << 20) != second.read(1 << 20))
            return false;
    }
    return true;
}

QString serviceProgram()
{
    const QByteArray folder = qgetenv("QUENDAL_APP_DIR");
    const QString bin = folder.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")
                                         : QString::fromLocal8Bit(folder);
    return QDir(bin).absoluteFilePath(QStringLiteral("quendal-videoservice"));
}

// The build's video service on a free loopback port, serving one library; stopped with the object.
class VideoService
{
public:
    VideoService(const QString &library, qint64 rate)
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(serviceProgram(),
                        {QStringLiteral("--library"), library, QStringLiteral("--port"), QStringLiteral("0"),
                         QStringLiteral("--rate"), QString::number(rate)});
        if (!m_process.waitForStarted(10000))
            fail(QStringLiteral("cannot start %1: %2").arg(serviceProgram(), m_process.errorString()));
        // "Listening on http://127.0.0.1:PORT/" first, then one line per video with its watch address.
        const QRegularExpression listening(QStringLiteral("Listening on http://[0-9.]+:(\\d+)/"));
        const QRegularExpression watch(QStringLiteral("(http://\\S+/watch\\?v=\\w+)\\s+")
                                       + QLatin1String(ClipTitle));
        QString printed;
        const QDeadlineTimer deadline(15000);
        while (m_watchAddress.isEmpty() && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            printed += QString::fromUtf8(m_process.readAllStandardOutput());
            const QRegularExpressionMatch port = listening.match(printed);
            const QRegularExpressionMatch address = watch.match(printed);
            if (port.hasMatch() && address.hasMatch()) {
                m_port = port.captured(1).toInt();
                m_watchAddress = address.captured(1);
            }
        }
        if (m_watchAddress.isEmpty())
            fail(QStringLiteral("the video service did not list the clip; it printed: ") + printed);
        Module1::setVideoServiceHost(host());
    }

    ~VideoService()
    {
        Module1::setVideoServiceHost(QString());
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    VideoService(const VideoService &) = delete;
    VideoService &operator=(const VideoService &) = delete;

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString watchAddress() const { return m_watchAddress; }

    // The /get_video address the watch page names, built from its "video_id" and "t" values.
    QString videoAddress() const
    {
        const QUrl watch(m_watchAddress);
        const videoservice_test::HttpAnswer page =
            videoservice_test::httpGet(m_port, (watch.path() + QLatin1Char('?') + watch.query()).toStdString());
        if (page.status != 200)
            fail(QStringLiteral("cannot fetch the watch page ") + m_watchAddress);
        const QString text = QString::fromStdString(page.body);
        const QString id = QRegularExpression(QLatin1String(IdPattern)).match(text).captured(1);
        const QString t = QRegularExpression(QLatin1String(TokenPattern)).match(text).captured(1);
        if (id.isEmpty() || t.isEmpty())
            fail(QStringLiteral("the watch page names no video_id or t"));
        return QStringLiteral("http://%1/get_video?video_id=%2&t=%3")
            .arg(host(), QString::fromLatin1(QUrl::toPercentEncoding(id)),
                 QString::fromLatin1(QUrl::toPercentEncoding(t)));
    }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_watchAddress;
};

// The blocks the file system holds for this process's open files in a folder (the spool, which has
// no name there, and the partial video), sampled on a timer; the chunk loop lets timers run every
// 50 ms. The peak since start().
class RoomSampler
{
public:
    explicit RoomSampler(QString folder)
        : m_folder(std::move(folder))
    {
        while (m_folder.endsWith(QLatin1Char('/')))
            m_folder.chop(1);
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
    }
    void start()
    {
        m_peak = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 peak() const { return m_peak; }

private:
    void sample()
    {
        qint64 room = 0;
        const QFileInfoList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System);
        for (const QFileInfo &descriptor : descriptors) {
            if (!descriptor.symLinkTarget().startsWith(m_folder + QLatin1Char('/')))
                continue;
            struct stat facts {};
            if (::fstat(descriptor.fileName().toInt(), &facts) == 0 && S_ISREG(facts.st_mode))
                room += qint64(facts.st_blocks) * 512;
        }
        m_peak = std::max(m_peak, room);
    }

    QString m_folder;
    QTimer m_timer;
    qint64 m_peak = 0;
};

struct Side
{
    double seconds = 0; // the window: from the click to the end of its chunk loop
    double requestSeconds = 0; // the window only: click to the request's completion
    double flushSeconds = 0; // the window only: from the end of the chunk loop to "File downloaded."
    qint64 peakRoom = 0; // the window only: the most room its files took on the disk in the chunk loop
    bool identical = false;
};

// Inet2 as the window sets it up, noting when the download gives the finished request back: right
// after its chunk loop, before the video is flushed and renamed into place.
class ReleaseClock : public Inet
{
public:
    explicit ReleaseClock(QObject *parent)
        : Inet(parent)
    {
        setSpoolFolder(&platform::downloadFolder);
        setLengthRequired(true);
    }
    void startClock(const QElapsedTimer *clock)
    {
        m_clock = clock;
        m_releasedAt = -1;
    }
    void stopClock() { m_clock = nullptr; }
    double releasedAt() const { return m_releasedAt; }
    void Release() override
    {
        if (m_clock && m_releasedAt < 0 && !StillExecuting())
            m_releasedAt = double(m_clock->nsecsElapsed()) / 1e9;
        Inet::Release();
    }

private:
    const QElapsedTimer *m_clock = nullptr;
    double m_releasedAt = -1;
};

// The bare loop's own times: its 1 KiB writes, and the fdatasync of what they wrote.
struct Bare
{
    double writes = 0;
    double flush = 0;
};

Side curlDownload(const QString &address, const QString &output, const QString &original)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("-o"), output, address});
    if (!curl.waitForStarted(10000))
        fail(QStringLiteral("cannot start curl: ") + curl.errorString());
    curl.waitForFinished(-1);
    Side side;
    side.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        fail(QStringLiteral("curl failed with exit code %1").arg(curl.exitCode()));
    side.identical = sameBytes(output, original);
    QFile::remove(output);
    return side;
}

// The floor of any design that writes the body in 1 KiB pieces straight to the file: the original (in
// the page cache after the first round) read in 256 KiB blocks and written 1 KiB per write(2) call,
// with no window, no transfer and no display. Then the same flush of its data as the window's.
Bare bareKilobyteWrites(const QString &original, const QString &saved)
{
    const int in = ::open(QFile::encodeName(original).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail(QStringLiteral("cannot open ") + original);
    std::vector<char> block(256 * 1024);
    QElapsedTimer clock;
    clock.start();
    const int out =
        ::open(QFile::encodeName(saved).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        fail(QStringLiteral("cannot create ") + saved);
    }
    bool ok = true;
    for (ssize_t got; ok && (got = ::read(in, block.data(), block.size())) > 0;) {
        for (ssize_t at = 0; ok && at < got; at += 1024) {
            const ssize_t piece = std::min<ssize_t>(1024, got - at);
            ok = ::write(out, block.data() + at, size_t(piece)) == piece;
        }
    }
    Bare bare;
    bare.writes = double(clock.nsecsElapsed()) / 1e9;
    clock.restart();
    ok = ::fdatasync(out) == 0 && ok;
    bare.flush = double(clock.nsecsElapsed()) / 1e9;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    QFile::remove(saved);
    if (!ok)
        fail(QStringLiteral("the bare copy to %1 failed").arg(saved));
    return bare;
}

// The user copies the watch address, the window's repaint puts it in the address box, and the
// click runs the whole download before it returns.
Side windowDownload(frmMain &window, const QString &watchAddress, const QString &saved,
                    const QString &original, qint64 &peakAfter)
{
    QGuiApplication::clipboard()->setText(watchAddress);
    window.repaint();
    if (window.Text1->text() != watchAddress)
        fail(QStringLiteral("the address box did not take the copied address"));
    Side side;
    QElapsedTimer clock;
    auto *transfer = static_cast<ReleaseClock *>(window.Inet2);
    transfer->startClock(&clock);
    // The body is all in once the request completes; the chunk loop copies it out after that.
    RoomSampler room(platform::downloadFolder());
    const QMetaObject::Connection completion =
        QObject::connect(window.Inet2, &HttpTransfer::StateChanged, [&side, &clock, &room](short state) {
            if (state == RequestCompleted) {
                side.requestSeconds = double(clock.nsecsElapsed()) / 1e9;
                room.start();
            }
        });
    clock.start();
    window.btnDownload->click();
    const double whole = double(clock.nsecsElapsed()) / 1e9;
    room.stop();
    side.peakRoom = room.peak();
    QObject::disconnect(completion);
    transfer->stopClock();
    if (transfer->releasedAt() < side.requestSeconds)
        fail(QStringLiteral("the download did not give the request back after its chunk loop"));
    side.seconds = transfer->releasedAt();
    side.flushSeconds = whole - side.seconds;
    peakAfter = statusBytes("VmHWM");
    if (window.Label4->text() != QLatin1String("File downloaded."))
        fail(QStringLiteral("the window's download ended with \"%1\"").arg(window.Label4->text()));
    side.identical = sameBytes(saved, original);
    QFile::remove(saved);
    return side;
}

struct Run
{
    const char *name;
    qint64 rate;
    double target; // the least share of curl's speed, or 0 when the run is judged against its floor
    int rounds;
    QList<Side> curl;
    QList<Side> window;
    QList<double> bare; // the 1 KiB write floor, unthrottled rounds only
    QList<double> bareFlush; // its fdatasync
};

// The side of the median time (the lower middle one for an even count).
Side median(QList<Side> sides)
{
    std::sort(sides.begin(), sides.end(), [](const Side &a, const Side &b) { return a.seconds < b.seconds; });
    return sides.isEmpty() ? Side {} : sides.at((sides.size() - 1) / 2);
}

bool allIdentical(const QList<Side> &sides)
{
    return std::all_of(sides.begin(), sides.end(), [](const Side &side) { return side.identical; });
}

const char *verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

double speed(qint64 bytes, double seconds)
{
    return seconds > 0 ? megabytes(bytes) / seconds : 0.0;
}

double medianOf(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at((values.size() - 1) / 2);
}

void printRound(int round, const Side &curl, const Side &window, double bare, double bareFlush)
{
    std::printf(
        "  round %d: curl -o %6.2f s | window %6.2f s (request %.2f s, chunk loop %.2f s) + flush %.2f s | "
        "bare 1 KiB writes %.2f s + fdatasync %.2f s\n",
        round, curl.seconds, window.seconds, window.requestSeconds, window.seconds - window.requestSeconds,
        window.flushSeconds, bare, bareFlush);
}

// The median of each round's own ratio: the load of the moment weighs on all sides of a round alike.
double medianRatio(const QList<double> &numerators, const QList<double> &denominators)
{
    QList<double> ratios;
    for (qsizetype i = 0; i < numerators.size() && i < denominators.size(); ++i)
        ratios.append(denominators[i] > 0 ? numerators[i] / denominators[i] : 0.0);
    return medianOf(ratios);
}

QList<double> seconds(const QList<Side> &sides, bool chunkLoopOnly = false)
{
    QList<double> values;
    for (const Side &side : sides)
        values.append(chunkLoopOnly ? side.seconds - side.requestSeconds : side.seconds);
    return values;
}

// Unthrottled, the window is judged against what its own design allows: curl's time for the request
// plus the bare 1 KiB write loop, and its chunk loop against that loop alone. True when both hold.
bool printFloor(const Run &run)
{
    if (run.bare.isEmpty())
        return true;
    QList<double> floor;
    for (qsizetype i = 0; i < run.curl.size() && i < run.bare.size(); ++i)
        floor.append(run.curl[i].seconds + run.bare[i]);
    const double overFloor = medianRatio(seconds(run.window), floor);
    const double loopOverBare = medianRatio(seconds(run.window, true), run.bare);
    const bool floorMet = overFloor <= UnthrottledTarget;
    const bool loopMet = loopOverBare <= ChunkLoopTarget;
    std::printf(
        "%-12s bare 1 KiB writes %.2f s (no window); window / (curl + bare) %.2f (target <= %.2f) %s; "
        "chunk loop / bare %.2f (target <= %.1f) %s (medians of the rounds' own ratios)\n",
        "", medianOf(run.bare), overFloor, UnthrottledTarget, verdict(floorMet), loopOverBare,
        ChunkLoopTarget, verdict(loopMet));
    return floorMet && loopMet;
}

// What making the video durable costs: the window's flush beside the bare loop's fdatasync of the
// same bytes, and its share of the whole download. Measured, not judged.
void printFlush(const Run &run)
{
    QList<double> flushes;
    QList<double> wholes;
    for (const Side &side : run.window) {
        flushes.append(side.flushSeconds);
        wholes.append(side.seconds + side.flushSeconds);
    }
    std::printf("%-12s flush of the video before its rename and of the folder after it: %.2f s (median)", "",
                medianOf(flushes));
    if (!run.bareFlush.isEmpty())
        std::printf(", the bare loop's fdatasync of the same bytes %.2f s", medianOf(run.bareFlush));
    std::printf("; flush / whole download %.2f (median of the rounds' own ratios)\n", medianRatio(flushes, wholes));
}

// Prints the medians and their ratio; true when every file came out whole and, where the run is
// judged on it, the speed against curl holds.
bool printRun(const Run &run, qint64 bytes)
{
    const Side curl = median(run.curl);
    const Side window = median(run.window);
    const bool whole = allIdentical(run.curl) && allIdentical(run.window);
    const double ratio = medianRatio(seconds(run.curl), seconds(run.window));
    const bool judged = run.target > 0;
    const bool met = whole && (!judged || ratio >= run.target);
    std::printf(
        "%-12s curl -o %6.2f s (%6.1f MB/s) | window %6.2f s (%6.1f MB/s) to its flush: request %.2f s, chunk "
        "loop %.2f s | window/curl speed %.2f",
        run.name, curl.seconds, speed(bytes, curl.seconds), window.seconds, speed(bytes, window.seconds),
        window.requestSeconds, window.seconds - window.requestSeconds, ratio);
    if (judged)
        std::printf(" (target >= %.1f) %s", run.target, verdict(met));
    std::printf("%s%s\n", run.rounds > 1 ? " (times: medians; speed: median of the rounds' own ratios)" : "",
                whole ? "" : " - a saved file differs from the original");
    return met;
}

int runBenchmark(qint64 mebibytes, int unthrottledRounds)
{
    const qint64 bytes = mebibytes * 1024 * 1024;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        fail(QStringLiteral("cannot make a temporary folder"));
    const QString library = scratch.filePath(QStringLiteral("library"));
    const QString application = scratch.filePath(QStringLiteral("app"));
    if (!QDir().mkpath(library) || !QDir().mkpath(application + QStringLiteral("/Downloads")))
        fail(QStringLiteral("cannot make the folders in ") + scratch.path());
    const QString original = library + QLatin1Char('/') + QLatin1String(ClipTitle) + QStringLiteral(".flv");
    writeRandomVideo(original, bytes);
    platform::setApplicationFolder(application);
    const QString saved = platform::downloadFolder() + QLatin1String(ClipTitle) + QStringLiteral(".flv");
    const QString curlOutput = scratch.filePath(QStringLiteral("curl.flv"));

    frmMain window;
    window.setTransfers(window.Inet1, new ReleaseClock(&window));
    window.Form_Load();
    window.show();
    if (!waitUntil([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000))
        fail(QStringLiteral("the window was not shown"));
    const qint64 peakBefore = statusBytes("VmHWM");
    qint64 peakAfter = peakBefore;

    std::printf("Video: %lld bytes (%lld MiB, random); curl and the window one after the other, %d round(s) "
                "unthrottled, 1 at 20 MB/s\n",
                static_cast<long long>(bytes), static_cast<long long>(mebibytes), unthrottledRounds);
    Run runs[] = {
        {"unthrottled", 0, 0.0, unthrottledRounds, {}, {}, {}, {}}, // judged against its floor
        {"20 MB/s", ThrottledRate, ThrottledTarget, 1, {}, {}, {}, {}},
    };
    bool allMet = true;
    for (Run &run : runs) {
        const VideoService service(library, run.rate);
        const QString address = service.videoAddress();
        for (int round = 1; round <= run.rounds; ++round) {
            // Every other round the window goes first, so neither side always finds the caches warm.
            if (round % 2 == 0)
                run.window.append(windowDownload(window, service.watchAddress(), saved, original, peakAfter));
            run.curl.append(curlDownload(address, curlOutput, original));
            if (round % 2 == 1)
                run.window.append(windowDownload(window, service.watchAddress(), saved, original, peakAfter));
            if (run.rate == 0) {
                const Bare bare = bareKilobyteWrites(original, saved);
                run.bare.append(bare.writes);
                run.bareFlush.append(bare.flush);
            }
            if (run.rounds > 1)
                printRound(round, run.curl.last(), run.window.last(), run.bare.value(round - 1),
                           run.bareFlush.value(round - 1));
        }
        allMet = printRun(run, bytes) && allMet;
        allMet = printFloor(run) && allMet;
        printFlush(run);
        std::fflush(stdout);
    }
    qint64 peakRoom = 0;
    for (const Run &run : runs) {
        for (const Side &side : run.window)
            peakRoom = std::max(peakRoom, side.peakRoom);
    }
    const double roomRatio = double(peakRoom) / double(bytes);
    const bool roomMet = peakRoom > 0 && roomRatio <= RoomTarget;
    std::printf("room on the disk during the chunk loop (spool + partial video): peak %.1f MB for a %.1f MB video, "
                "%.2f x (target <= %.1f) %s\n",
                megabytes(peakRoom), megabytes(bytes), roomRatio, RoomTarget, verdict(roomMet));
    const bool peakMet = peakAfter > 0 && peakAfter < PeakLimitBytes;
    std::printf("peak resident size (VmHWM) of this process: %.1f MB with the window shown, %.1f MB after "
                "both downloads (target < %.0f MB) %s\n",
                megabytes(peakBefore), megabytes(peakAfter), megabytes(PeakLimitBytes), verdict(peakMet));
    return allMet && peakMet && roomMet ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyAppearance(app);
    // [MiB] [unthrottled rounds]
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    bool sizeOk = true;
    bool roundsOk = true;
    const qint64 mebibytes = arguments.size() > 0 ? arguments.at(0).toLongLong(&sizeOk) : DefaultMiB;
    const int rounds = arguments.size() > 1 ? arguments.at(1).toInt(&roundsOk) : DefaultRounds;
    if (!sizeOk || !roundsOk || arguments.size() > 2 || mebibytes <= 0 || mebibytes > 2047 || rounds <= 0
        || rounds > 100) {
        std::fprintf(stderr,
                     "usage: %s [MiB, 1 to 2047, default %lld] [unthrottled rounds, 1 to 100, default %d]\n",
                     argv[0], static_cast<long long>(DefaultMiB), DefaultRounds);
        return 1;
    }
    try {
        return runBenchmark(mebibytes, rounds);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_EndToEndDownload: %s\n", error.what());
        return 1;
    }
}
