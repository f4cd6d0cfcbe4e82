#pragma once

#include <QString>

namespace Module1 {

// Requests address on the main window's Inet2, waits for it while the window stays alive, and
// copies the body in chunks of 1024 bytes into "Downloads/" + title + ".flv" with a live progress
// display. title is made safe for a file name in place. Hands the file to the conversion window
// when a target other than "FLV file" is chosen.
void DownloadVideo(const QString &address, QString &title);

} // namespace Module1
