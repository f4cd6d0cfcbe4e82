#pragma once

#include <QString>

namespace Module1 {

// Replaces each character a file name cannot hold ("/", "\", "*", ":", "?", "<", ">", "|", in
// that order) by a blank; nothing else changes.
QString sanitizeTitle(const QString &title);

// The sanitized title, shortened at a character boundary (never inside a UTF-8 sequence) so that
// the download's names, the partial file's included, fit the download folder's limit. Throws
// TransferError for a title that holds a NUL character, which no file name can hold.
QString fittedTitle(const QString &sanitizedTitle);

// The saved video: the download folder, the title and ".flv".
QString videoFilePath(const QString &title);
// Where it is written until it is whole: the video's path followed by ".part".
QString partialFilePath(const QString &title);

} // namespace Module1
