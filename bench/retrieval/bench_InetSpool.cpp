// Memory while 1 GiB arrives: Inet spools the body to a temporary file and GetChunk reads it out
// in 1024-byte chunks, beside a naive transfer that gathers the same body in a QByteArray.

#include "ForkedHttpServer.h"
#include "retrieval/Inet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <curl/curl.h>

#include "ProcessStatus.h"

#include <algorithm>
#include <cstdio>

namespace {

// 1 << 30 = 1,073,741,824 bytes, the length the server gives /big. spooled() takes the length to
// read out from the Content-Length header, not from this constant.
constexpr qint64 bodyBytes = qint64(1) << 30;

// Starts a new peak: the kernel sets VmHWM back to the current resident size.
void resetPeak()
{
    // If the file cannot be opened, the peak is not reset, and the VmHWM read afterwards can
    // reflect memory used before this measurement began.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Kilobytes as statusKb reports them. Example: base 20480 kB and peak 21504 kB give an increase of
// 1024 kB, printed as +1.0 MB.
struct Figures
{
    qint64 baseKb = 0;
    qint64 peakKb = 0;
    qint64 bytes = 0;
    double seconds = 0;
    qint64 increaseKb() const { return peakKb - baseKb; }
};

// The timed span covers both the download into Inet's spool and the read-out. The loop waits in
// processEvents with WaitForMoreEvents, so it blocks between events instead of spinning. The peak
// is read only after the last chunk.
Figures spooled(const QString &url)
{
    Figures figures;
    Inet inet;
    resetPeak();
    figures.baseKb = statusKb("VmRSS");
    QElapsedTimer clock;
    clock.start();
    inet.Execute(url, QStringLiteral("GET"));
    while (inet.StillExecuting())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // A missing or unparsable header makes toLongLong return 0, so no chunk is read and the byte
    // count stays 0.
    const qint64 total = inet.GetHeader(QStringLiteral("Content-Length")).toLongLong();
    quint64 sum = 0;
    // 1 GiB gives 1,048,576 requests of 1024 bytes. The last request is smaller when the total is
    // not a multiple of 1024. remaining drops by the requested size, so a short chunk does not
    // lengthen the loop.
    for (qint64 remaining = total; remaining > 0;) {
        const qint64 size = qMin<qint64>(remaining, 1024);
        const QByteArray chunk = inet.GetChunk(size, 1);
        figures.bytes += chunk.size();
        // Each chunk's first byte feeds the printed checksum, so every read's data is used.
        sum += quint8(chunk.at(0));
        remaining -= size;
    }
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.peakKb = statusKb("VmHWM");
    std::printf("(spooled checksum %llu)\n", static_cast<unsigned long long>(sum));
    return figures;
}

// libcurl write callback: returning size * count tells libcurl that every byte was taken. Any
// other value makes libcurl abort the transfer.
size_t gather(char *data, size_t size, size_t count, void *body)
{
    static_cast<QByteArray *>(body)->append(data, qsizetype(size * count));
    return size * count;
}

// The same body gathered whole in memory. The peak is read inside the inner scope, while body
// still holds every byte and before its destructor frees it.
Figures inMemory(const std::string &url)
{
    Figures figures;
    resetPeak();
    figures.baseKb = statusKb("VmRSS");
    QElapsedTimer clock;
    clock.start();
    {
        QByteArray body;
        CURL *easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &gather);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        figures.bytes = body.size();
        figures.peakKb = statusKb("VmHWM");
    }
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    return figures;
}

void print(const char *name, const Figures &figures)
{
    std::printf("%-34s peak resident +%8.1f MB (from %7.1f MB), %lld bytes in %.1f s\n", name,
                double(figures.increaseKb()) / 1024.0, double(figures.baseKb) / 1024.0,
                static_cast<long long>(figures.bytes), figures.seconds);
}

} // namespace

int main(int argc, char **argv)
{
    // The server's generator repeats a 64 KiB block. at is the offset within the block, and piece
    // stops at the block's end. Example: offset 70000 gives at 4464, and at most 61072 bytes.
    ForkedHttpServer server({{"/big",
                              {std::uint64_t(bodyBytes), "application/octet-stream",
                               [](std::uint64_t offset, char *buffer, std::size_t size) {
                                   static const std::string block = [] {
                                       std::string bytes(64 * 1024, '\0');
                                       for (size_t i = 0; i < bytes.size(); ++i)
                                           bytes[i] = char(i * 31 + 7);
                                       return bytes;
                                   }();
                                   const size_t at = offset % block.size();
                                   const size_t piece = std::min(size, block.size() - at);
                                   std::copy_n(block.data() + at, piece, buffer);
                                   return piece;
                               }}}});
    // A port of zero or below means the server did not start.
    if (server.port() <= 0) {
        std::fprintf(stderr, "could not start the server\n");
        return 1;
    }
    QCoreApplication app(argc, argv);

    const Figures spool = spooled(QString::fromStdString(server.url("/big")));
    const Figures memory = inMemory(server.url("/big"));
    print("Inet, spool file + GetChunk(1024):", spool);
    print("naive QByteArray body:", memory);
    // An increase of zero or less on the spooled side prints a ratio of 0 instead of dividing by
    // it.
    std::printf("ratio naive / spooled increase: %.0f x\n",
                spool.increaseKb() > 0 ? double(memory.increaseKb()) / double(spool.increaseKb()) : 0.0);
    return 0;
}
