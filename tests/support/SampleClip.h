#pragma once

#include <QString>

// A short real video in an FLV container (Sorenson Spark video, MP3 sound), made with ffmpeg's
// test sources, for tests that convert what they download. False when ffmpeg failed.
bool makeSampleClip(const QString &path, int seconds = 1);

// ffprobe's name of the container in the file at path ("flv", "mp3", ...), or empty text.
QString probeFormat(const QString &path);
