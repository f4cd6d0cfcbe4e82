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

// twelve flv1 frames of side x side pixels (one colour, so the file stays small), at path.
inline bool makeHugeFrames(const QString &path, int side = 16000)
{
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("color=c=gray:size=%1x%1:rate=1").arg(side), QStringLiteral("-frames:v"),
                      QStringLiteral("12"), QStringLiteral("-c:v"), QStringLiteral("flv"), QStringLiteral("-q:v"),
                      QStringLiteral("31"), QStringLiteral("-f"), QStringLiteral("flv"), path},
                     300000);
}
