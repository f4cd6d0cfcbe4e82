#pragma once

#include <QString>

// What the watch page tells: the video's title and the two values of its fetch address, and the
// address built from them. No widget, no transfer: plain text in, plain text out.
namespace Module1 {

// Host (and port) of the video service's fetch endpoint: the build's value unless a test or a tool
// pointed it at a service of its own (empty text restores the build's value).
QString VideoServiceHost();
void setVideoServiceHost(const QString &host);

QString ExtractTitle(const QString &page);
// "video_id=" + id + "&t=" + t, with empty values where a parameter is missing.
QString ExtractVideoParams(const QString &page);
// The video's fetch address for a query made by ExtractVideoParams: "http://" + host +
// "/get_video?" + query.
QString VideoFetchAddress(const QString &host, const QString &query);
// The first capture group of the first match of pattern in text, or empty text.
QString RegexFirstCapture(const QString &text, const QString &pattern);

} // namespace Module1
