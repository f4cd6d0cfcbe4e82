#pragma once

#include <QString>

class HttpTransfer;

namespace Module1 {

// The current video's title: written by the resolver, made safe for a file name by the download,
// read by the status texts.
extern QString VideoTitle;

// Host (and port) of the video service's fetch endpoint: the build's value unless a test or a tool
// pointed it at a service of its own (empty text restores the build's value).
QString VideoServiceHost();
void setVideoServiceHost(const QString &host);

// Fetches the watch page with transfer and returns the video's fetch address, or empty text after
// writing the reason on the status line.
QString ResolveVideoUrl(const QString &address, HttpTransfer &transfer);
// Why the last ResolveVideoUrl found no video, in words for the status line ("Watch page failed:
// ..." or "No video on the watch page"); empty after one that found it.
QString lastResolverFailure();
QString ExtractTitle(const QString &page);
// "video_id=" + id + "&t=" + t, with empty values where a parameter is missing.
QString ExtractVideoParams(const QString &page);
// The video's fetch address for a query made by ExtractVideoParams: "http://" + host +
// "/get_video?" + query.
QString VideoFetchAddress(const QString &host, const QString &query);
// The first capture group of the first match of pattern in text, or empty text.
QString RegexFirstCapture(const QString &text, const QString &pattern);

} // namespace Module1
