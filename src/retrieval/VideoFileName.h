#pragma once

#include <QString>

namespace Module1 {

// Replaces each character a file name cannot hold ("/", "\", "*", ":", "?", "<", ">", "|", in
// that order) by a blank; nothing else changes.
QString sanitizeTitle(const QString &title);

// The download's path: the download folder, the title and ".flv". Throws TransferError when the
// title still cannot name a file here (a NUL character, or longer than the file system allows),
// so a name is never cut or changed silently.
QString videoFilePath(const QString &sanitizedTitle);

} // namespace Module1
