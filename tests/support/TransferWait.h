#pragma once

#include "retrieval/HttpTransfer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>

// The download's own wait for a request: dispatch, sleeping until an event comes, while the request
// runs. A watchdog cancels the request after watchdogMs; false when it had to.
inline bool waitForRequest(HttpTransfer &transfer, int watchdogMs)
{
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        watchdogFired = true;
        transfer.Cancel();
    });
    watchdog.start(watchdogMs);
    while (transfer.StillExecuting())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return !watchdogFired;
}

// Bytes that differ from one position to the next, so a lost, doubled or shifted piece shows.
inline QByteArray patternedBytes(qint64 size, quint32 seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 value = seed;
    for (qint64 i = 0; i < size; ++i) {
        value = value * 1664525u + 1013904223u;
        bytes[i] = char(value >> 24);
    }
    return bytes;
}
