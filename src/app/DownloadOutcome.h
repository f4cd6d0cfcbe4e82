#pragma once

#include <QString>

#include <optional>

// How a click of "Download!" ended, read from the status line it left: the outcomes the desktop
// is told about. A download the user stopped, a click declined (no address, the last download
// still stopping) and any other text are not outcomes.
struct DownloadOutcome
{
    enum class Kind { Downloaded, Converted, Failed };
    Kind kind;
    QString body; // what the notification says under the video's name
};

// `status` is the status line at the end; `target` the "Convert to:" item.
std::optional<DownloadOutcome> downloadOutcome(const QString &status, const QString &target);
