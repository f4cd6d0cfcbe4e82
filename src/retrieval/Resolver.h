#pragma once

#include "retrieval/WatchPage.h"

#include <QString>

class HttpTransfer;

namespace Module1 {

// The current video's title: written by the resolver, made safe for a file name by the download,
// read by the status texts.
extern QString VideoTitle;

// Fetches the watch page with transfer and returns the video's fetch address, or empty text after
// writing the reason on the status line.
QString ResolveVideoUrl(const QString &address, HttpTransfer &transfer);
// Why the last ResolveVideoUrl found no video, in words for the status line ("Watch page failed:
// ..." or "No video on the watch page"); empty after one that found it.
QString lastResolverFailure();

} // namespace Module1
