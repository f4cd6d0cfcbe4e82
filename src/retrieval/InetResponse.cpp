/*
 * Collects one request's response: header lines are parsed into the current answer, body bytes go
 * either to a byte array or to a spool file, and a spooled body is read back in pieces through one
 * large read-ahead block. During a later try, beginTry sets the current answer aside as held;
 * takeAsNewBody discards it, while takeAsContinuation and endTry make it the response again.
 * Read-back starts at rewind, which resets the read counters. releaseReadOut gives file room back
 * as reading goes on, and after that rewind refuses.
 */
#include "retrieval/InetResponse.h"

#include "platform/FailureText.h"

#include <QDir>

#include <cstring>

// An empty spool folder falls back to the system's temporary folder.
InetResponse::InetResponse(Store store, QString spoolFolder)
    : m_store(store)
    , m_spoolFolder(spoolFolder.isEmpty() ? QDir::tempPath() : std::move(spoolFolder))
{ }

posix::Result<void> InetResponse::open()
{
    // A memory store needs no file, so open succeeds and does nothing.
    if (m_store != Store::Spool)
        return {};
    return m_spool.create(m_spoolFolder);
}

void InetResponse::releaseBody()
{
    // The body size and read counters are reset as well, so unread() is 0 and read returns empty
    // bytes afterwards.
    m_spool.close();
    m_memory = QByteArray();
    m_readAhead = QByteArray();
    m_piece = QByteArray();
    m_bodySize = 0;
    m_readPosition = 0;
    m_readAheadSize = 0;
    m_readAheadPosition = 0;
    m_releasedUpTo = 0;
}

void InetResponse::addHeaderLine(const QByteArray &rawLine)
{
    // Strips one trailing line ending, "\r\n" or a bare "\n": "HTTP/1.1 200 OK\r\n" becomes
    // "HTTP/1.1 200 OK".
    const QByteArray line =
        rawLine.endsWith('\n') ? rawLine.chopped(rawLine.endsWith("\r\n") ? 2 : 1) : rawLine;
    if (line.startsWith("HTTP/")) {
        // A new response (after a redirect or an interim 1xx): its headers replace the last ones.
        m_answer = Answer();
        const QList<QByteArray> parts = line.split(' ');
        // The status is the second space-separated field: "HTTP/1.1 404 Not Found" gives 404, and
        // a field that is not a number gives 0.
        m_answer.status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        // The reason starts after the second space: "HTTP/2 200" has only one space, so reasonAt
        // is -1 and the reason stays empty.
        const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        m_answer.reason = reasonAt > 0 ? line.mid(reasonAt + 1).trimmed() : QByteArray();
        return;
    }
    QList<std::pair<QByteArray, QByteArray>> &headers = m_answer.headers;
    if (line.isEmpty()) {
        // 1xx answers are followed by the real response.
        m_answer.headersComplete = m_answer.status >= 200;
        return;
    }
    // A line starting with a blank continues the previous field: its trimmed text is joined to the
    // last value with one space.
    if ((line.startsWith(' ') || line.startsWith('\t')) && !headers.isEmpty()) {
        headers.last().second += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    // Lines with no colon, or that start with one, are dropped.
    if (colon <= 0)
        return;
    headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
}

QString InetResponse::header(const QString &name) const
{
    // Names are compared as Latin-1 bytes, ignoring letter case; the first field of that name
    // wins, so a repeated header gives only its first value.
    const QByteArray wanted = name.trimmed().toLatin1();
    for (const auto &[key, value] : m_answer.headers) {
        if (key.compare(wanted, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(value);
    }
    return {};
}

QList<QByteArray> InetResponse::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : m_answer.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

qint64 InetResponse::announcedLength() const
{
    bool ok = false;
    // An absent, non-numeric or negative value gives -1: "Content-Length: 12abc" yields -1.
    const qint64 length = header(QStringLiteral("Content-Length")).toLongLong(&ok);
    return ok && length >= 0 ? length : -1;
}

QString InetResponse::framingProblem() const
{
    const QList<QByteArray> lengths = headerValues("Content-Length");
    // Any Transfer-Encoding value containing "chunked", alongside any Content-Length, is a
    // conflict.
    for (const QByteArray &coding : headerValues("Transfer-Encoding")) {
        if (!lengths.isEmpty() && coding.toLower().contains("chunked"))
            return QStringLiteral("A chunked body with a Content-Length");
    }
    for (const QByteArray &length : lengths) {
        // Each length is compared with the first after trimming: "10" and " 10" agree, "10" and
        // "010" do not; the texts shown are cut to 20 characters.
        if (length.trimmed() != lengths.first().trimmed())
            return QStringLiteral("Two different Content-Lengths (%1 and %2)")
                .arg(QString::fromLatin1(lengths.first().trimmed().left(20)),
                     QString::fromLatin1(length.trimmed().left(20)));
    }
    return {};
}

void InetResponse::beginTry()
{
    // The try's headers then fill a fresh answer; the body bytes are left as they are.
    m_held = std::move(m_answer);
    m_answer = Answer();
}

posix::Result<void> InetResponse::takeAsNewBody()
{
    // Dropping the held answer keeps the try's answer as the response; the body is then emptied
    // for the new bytes.
    m_held.reset();
    return dropBody();
}

posix::Result<void> InetResponse::dropBody()
{
    m_memory.clear();
    m_bodySize = 0;
    m_readPosition = 0;
    m_readAheadSize = 0;
    m_readAheadPosition = 0;
    m_releasedUpTo = 0;
    // The spool is emptied only when it is open; otherwise clearing the counters is enough. The
    // read-ahead buffer is kept for reuse.
    return m_store == Store::Spool && m_spool.isOpen() ? m_spool.empty() : posix::Result<void>();
}

void InetResponse::takeAsContinuation()
{
    // Restoring the held answer discards the 206's own headers, so status and Content-Length read
    // as those of the original whole answer.
    endTry();
}

void InetResponse::endTry()
{
    // With nothing held this changes nothing, so it may follow takeAsNewBody or
    // takeAsContinuation.
    if (!m_held)
        return;
    m_answer = std::move(*m_held);
    m_held.reset();
}

posix::Result<void> InetResponse::addBody(const char *data, qint64 size)
{
    if (m_store == Store::Memory) {
        // The size is counted only after the bytes are stored, so a failed append leaves bodySize
        // unchanged.
        m_memory.append(data, size);
    } else if (!m_spool.isOpen()) {
        return platform::failure(QStringLiteral("Cannot store the download: no file for it"));
    } else if (posix::Result<void> appended = m_spool.append(data, size); !appended) {
        return appended;
    }
    m_bodySize += size;
    return {};
}

posix::Result<void> InetResponse::rewind()
{
    // A spool cannot start again once part of it was released, since that room has already been
    // given back.
    m_readPosition = 0;
    m_readAheadPosition = 0;
    m_readAheadSize = 0;
    if (m_store == Store::Memory)
        return {};
    if (!m_spool.isOpen())
        return platform::failure(QStringLiteral("Cannot read the download back: no file for it"));
    if (m_releasedUpTo > 0)
        return platform::failure(QStringLiteral("Cannot read the download back: it was read out already"));
    return m_spool.rewind();
}

posix::Result<QByteArray> InetResponse::read(qint64 max)
{
    // When max is zero or less, or nothing is unread, the result is empty bytes.
    const qint64 wanted = qMin(max, unread());
    if (wanted <= 0)
        return QByteArray();
    if (m_store == Store::Memory) {
        m_readPosition += wanted;
        return m_memory.mid(m_readPosition - wanted, wanted);
    }
    // One block buffer for the whole read-back, refilled in place, and one piece handed out: the
    // caller's copy shares it, so once the caller has let go of the last piece the next one is
    // filled in the same bytes, with nothing allocated.
    constexpr qint64 ReadAheadSize = 256 * 1024;
    QByteArray &bytes = m_piece;
    bytes.resize(wanted);
    qsizetype filled = 0;
    while (filled < wanted) {
        if (m_readAheadPosition >= m_readAheadSize) {
            // Never more than 256 KiB and never past the body's end: for 300 KiB read in 1 KiB
            // pieces, the first block is 256 KiB and the second 44 KiB.
            const qint64 block = qMin(ReadAheadSize, unread() - filled);
            // The buffer only grows, and the first block is the largest, so every later block fits
            // without reallocating.
            if (m_readAhead.size() < block)
                m_readAhead.resize(block); // the first block is the largest
            m_readAheadPosition = 0;
            // Marked empty before reading, so a failed read leaves no stale bytes counted as
            // buffered.
            m_readAheadSize = 0;
            if (const posix::Result<void> readBack = m_spool.readExactly(m_readAhead.data(), block);
                !readBack)
                return readBack.failure();
            m_readAheadSize = block;
        }
        // Takes the lesser of what the piece still needs and what the block still holds.
        const qsizetype take = qMin<qsizetype>(wanted - filled, m_readAheadSize - m_readAheadPosition);
        std::memcpy(bytes.data() + filled, m_readAhead.constData() + m_readAheadPosition, size_t(take));
        m_readAheadPosition += take;
        filled += take;
    }
    m_readPosition += wanted;
    releaseReadOut();
    return m_piece;
}

void InetResponse::releaseReadOut()
{
    // Every few MiB, not at each piece: a call to the file system per 1 KiB would cost the read-out
    // more than it gives back.
    constexpr qint64 ReleaseStep = 4 * 1024 * 1024;
    // Nothing is released until 4 MiB more have been read out, nor ever again after a release
    // failed.
    if (!m_canRelease || m_readPosition - m_releasedUpTo < ReleaseStep)
        return;
    // Rounds down to a whole step: at 9.5 MiB read with nothing released, upTo is 8 MiB and [0, 8
    // MiB) is released.
    const qint64 upTo = m_readPosition - m_readPosition % ReleaseStep;
    if (!m_spool.release(m_releasedUpTo, upTo)) {
        m_canRelease = false; // the room stays taken until the spool is closed, as before
        return;
    }
    m_releasedUpTo = upTo;
}

QString foreignContentCoding(const InetResponse &answer)
{
    QStringList codings;
    // Each header may list codings separated by commas; every non-empty one except identity is
    // kept in order: "gzip, identity" and "br" give "gzip, br".
    for (const QByteArray &value : answer.headerValues("Content-Encoding")) {
        for (const QByteArray &coding : value.split(',')) {
            const QByteArray name = coding.trimmed();
            if (!name.isEmpty() && name.compare("identity", Qt::CaseInsensitive) != 0)
                codings.append(QString::fromLatin1(name));
        }
    }
    return codings.join(QStringLiteral(", "));
}
