#pragma once

// Files a hostile server could send as a download, made by the tests themselves: playlists and
// scripts that name other files, a session description, and small files that claim gigabytes.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An HLS media playlist of one segment at segment (a path or a URL).
inline QByteArray hlsPlaylist(const QString &segment)
{
    return QByteArrayLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
                             "#EXTINF:10.0,\n")
        + segment.toUtf8() + QByteArrayLiteral("\n#EXT-X-ENDLIST\n");
}

// An HLS master playlist whose one variant is the media playlist of segment, inline as a data: URL.
inline QByteArray hlsDataMaster(const QString &segment)
{
    return QByteArrayLiteral("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\ndata:application/x-mpegurl;base64,")
        + hlsPlaylist(segment).toBase64() + QByteArrayLiteral("\n");
}

inline QByteArray ffconcatScript(const QString &file)
{
    return QByteArrayLiteral("ffconcat version 1.0\nfile '") + file.toUtf8() + QByteArrayLiteral("'\n");
}

// A session description of an RTP stream on 127.0.0.1:port.
inline QByteArray sessionDescription(int port)
{
    return QByteArrayLiteral("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=clip\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                             "m=video ")
        + QByteArray::number(port) + QByteArrayLiteral(" RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n");
}

inline void appendLittle(QByteArray &bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

inline void appendBig(QByteArray &bytes, std::uint32_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// A WAV of 16-bit mono samples at 1 Hz: 400 KB that claim 55 hours.
inline QByteArray oneHertzWav(int samples = 200000)
{
    QByteArray wav("RIFF");
    const std::uint32_t dataSize = std::uint32_t(samples) * 2;
    appendLittle(wav, 36 + dataSize, 4);
    wav.append("WAVEfmt ");
    appendLittle(wav, 16, 4);
    appendLittle(wav, 1, 2); // PCM
    appendLittle(wav, 1, 2); // mono
    appendLittle(wav, 1, 4); // 1 sample a second
    appendLittle(wav, 2, 4); // bytes a second
    appendLittle(wav, 2, 2); // block
    appendLittle(wav, 16, 2); // bits
    wav.append("data");
    appendLittle(wav, dataSize, 4);
    for (int i = 0; i < samples; ++i)
        appendLittle(wav, std::uint32_t(std::uint16_t(i % 2 ? 12000 : -12000)), 2);
    return wav;
}

// An FLV of count audio tags of one sample each (8-bit mono PCM at 5.5 kHz), a millisecond apart.
inline QByteArray tinyTagsFlv(int count = 2000000)
{
    QByteArray flv("FLV\x01\x04\x00\x00\x00\x09", 9);
    appendBig(flv, 0, 4);
    flv.reserve(flv.size() + qsizetype(count) * 17);
    for (int i = 0; i < count; ++i) {
        flv.append(char(8)); // audio
        appendBig(flv, 2, 3); // data size
        appendBig(flv, std::uint32_t(i) & 0xffffff, 3);
        flv.append(char((std::uint32_t(i) >> 24) & 0x7f));
        appendBig(flv, 0, 3);
        flv.append(char(0x30)); // linear PCM little-endian? 3: PCM LE, rate 0 (5.5 kHz), 8 bit, mono
        flv.append(char(0x80));
        appendBig(flv, 13, 4);
    }
    return flv;
}

// Runs ffmpeg (of PATH) with the arguments; false when it failed.
inline bool runFfmpeg(const QStringList &args, int timeoutMs = 120000)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                        QStringLiteral("error"), QStringLiteral("-nostdin"),
                                                        QStringLiteral("-y")}
                                               + args);
    return ffmpeg.waitForFinished(timeoutMs) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Three flv1 frames whose time stamps are 0, 3 h and 6 h apart, at path.
inline bool makeTimeStampJump(const QString &path)
{
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-frames:v"), QStringLiteral("3"),
                      QStringLiteral("-vf"), QStringLiteral("setpts=N*10800/TB"), QStringLiteral("-fps_mode"),
                      QStringLiteral("passthrough"), QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-f"),
                      QStringLiteral("flv"), path});
}

// Twelve flv1 frames that say they are side x side pixels, at path: made at 256x256 (one colour,
// so the file stays small), then each frame's picture header is given the other size (the 16-bit
// width and height that follow the start code, version, time and size code: bits 33 to 64).
inline bool makeHugeFrames(const QString &path, int side = 16000)
{
    const QString small = path + QStringLiteral(".small");
    if (!runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("color=c=gray:size=256x256:rate=1"), QStringLiteral("-frames:v"), QStringLiteral("12"),
                    QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-q:v"), QStringLiteral("31"),
                    QStringLiteral("-f"), QStringLiteral("flv"), small}))
        return false;
    QFile file(small);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray flv = file.readAll();
    file.close();
    QFile::remove(small);
    int patched = 0;
    for (qsizetype at = 13; at + 11 <= flv.size();) {
        const auto byte = [&flv](qsizetype i) { return std::uint32_t(std::uint8_t(flv[i])); };
        const qsizetype size = qsizetype((byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3));
        const qsizetype data = at + 11;
        if (data + 10 > flv.size())
            break;
        if (byte(at) == 9 && (byte(data) & 0x0f) == 2) {
            const qsizetype header = data + 1;
            const auto bit = [&](int n) { return (byte(header + n / 8) >> (7 - n % 8)) & 1; };
            const int sizeCode = (bit(30) << 2) | (bit(31) << 1) | bit(32);
            if (sizeCode != 1) // the code for a 16-bit width and height
                return false;
            const std::uint32_t sides = (std::uint32_t(side) << 16) | std::uint32_t(side);
            for (int n = 0; n < 32; ++n) {
                const qsizetype at8 = header + (33 + n) / 8;
                const int shift = 7 - (33 + n) % 8;
                const bool one = (sides >> (31 - n)) & 1;
                flv[at8] = char(one ? (byte(at8) | (1U << shift)) : (byte(at8) & ~(1U << shift)));
            }
            ++patched;
        }
        at = data + size + 4;
    }
    return patched == 12 && writeFile(path, flv);
}
