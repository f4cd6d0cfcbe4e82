#pragma once

// Short clips for playing conversions back: a grey picture (lit, so that its area shows against
// black bars) that flashes white with a beep at each of FlashTimes.

#include "tools/MediaReading.h"

#include <QString>
#include <QStringList>

namespace playerclips {

inline constexpr double ClipSeconds = 2.6;
// Flashes and beeps at phases that fall differently on the presets' frame rates.
inline constexpr double FlashTimes[] = {0.52, 1.28, 2.08};

// A grey picture (lit, so that its area shows against black bars) flashing white with a beep.
inline QString flashesAndBeeps(bool picture)
{
    QString spans;
    for (double at : FlashTimes)
        spans += (spans.isEmpty() ? QString() : QStringLiteral("+"))
            + QStringLiteral("between(%2,%1,%1+0.199)")
                  .arg(at)
                  .arg(picture ? QStringLiteral("T") : QStringLiteral("t"));
    return spans;
}

inline bool makeClip(const QString &path, const QString &size, const QString &rate,
                     const QStringList &videoOptions, const QString &sar = QString(), bool sound = true,
                     double seconds = ClipSeconds)
{
    QString picture =
        QStringLiteral("color=c=black:s=%1:r=%2:d=%3,format=yuv420p,geq=lum='if(%4,235,110)':cb=128:cr=128")
            .arg(size, rate)
            .arg(seconds)
            .arg(flashesAndBeeps(true));
    if (!sar.isEmpty())
        picture += QStringLiteral(",setsar=") + sar;
    QStringList args {"-f", "lavfi", "-i", picture};
    if (sound)
        args << "-f"
             << "lavfi"
             << "-i"
             << QStringLiteral(
                    "aevalsrc='if(%1,0.5*sin(2*PI*1000*t),0)|if(%1,0.5*sin(2*PI*1000*t),0)':s=44100:d=%2")
                    .arg(flashesAndBeeps(false))
                    .arg(seconds);
    args << videoOptions;
    if (sound)
        args << "-c:a"
             << "libmp3lame"
             << "-b:a"
             << "96k";
    args << path;
    return media::makeWithFfmpeg(args);
}

} // namespace playerclips
