#pragma once

#include <QStringList>

// What each descriptor this process holds open points to (a file's path, "socket:[N]", ...).
QStringList openDescriptors();

// How many of them point to something whose text starts with prefix (a folder's path, "socket:").
qsizetype countStartingWith(const QStringList &targets, const QString &prefix);
