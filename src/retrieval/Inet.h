#pragma once

#include "retrieval/CurlMultiDriver.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/InetRequest.h"
#include "retrieval/InetState.h"

#include <QElapsedTimer>
#include <QList>

#include <memory>

// The HTTP transfer component, on libcurl.
//
// OpenURL runs its transfer with curl_easy_perform and so blocks without dispatching any event.
// Execute runs the request on libcurl's multi interface inside the Qt event loop of the
// user-interface thread (CurlMultiDriver): no worker thread, no locks, and a loop that waits in
// processEvents(WaitForMoreEvents) sleeps until a socket, a time-out or the end of the transfer
// wakes it. The states libcurl's callbacks raise are queued and emitted from the event loop; the
// request counts as executing until its last state (12, or 11 on failure) has been emitted.
//
// The body of an asynchronous request goes to an unnamed spool file and is read back with
// GetChunk, so memory stays flat however large the body is. The spool lies in the folder
// setSpoolFolder names (the download's own folder, so it takes room on the disk the video goes
// to), else in the temporary folder.
//
// A page fetch is bounded: at most pageTimeoutSeconds for the whole transfer, at most
// pageLimitBytes of page.
class Inet : public HttpTransfer
{
    Q_OBJECT
public:
    explicit Inet(QObject *parent = nullptr);
    ~Inet() override;

    QString OpenURL(const QString &url) override;
    void Execute(const QString &url, const QString &operation) override;
    bool StillExecuting() const override { return m_executing; }
    QString GetHeader(const QString &name) override;
    QByteArray GetChunk(qint64 size, int dataType) override;
    void Cancel() override;
    QString ResponseInfo() const override { return m_responseInfo; }
    void Release() override;

    // Time allowed to connect, and for a transfer that receives nothing; for the next request.
    void setConnectTimeout(int seconds);
    void setStallTimeout(int seconds);
    // The bounds of a page fetch.
    static constexpr int DefaultPageTimeoutSeconds = 30;
    static constexpr qint64 DefaultPageLimitBytes = 8 * 1024 * 1024;
    void setPageLimits(int timeoutSeconds, qint64 limitBytes);
    // Where the body of the next request is spooled; called at each Execute.
    void setSpoolFolder(QString (*folder)());
    // An asynchronous answer must announce a Content-Length that is a 32-bit count of bytes;
    // one that does not is stopped at its headers (they can still be read), before its body.
    void setLengthRequired(bool required);

private:
    enum class Phase { Idle, Running, Succeeded, Failed, CutShort, Cancelled };

    void queueState(short state);
    void deliverStates();
    void onTransferDone(CURLcode code);
    void wakeWaitingLoop();
    void releaseRequest();
    void throwUnlessHeadersReadable() const;
    void throwUnlessBodyReadable() const;
    // Dispatches pending events at most every 50 ms.
    enum class Dispatch { None, Done, InstanceGone };
    Dispatch dispatchEventsNowAndThen();

    std::unique_ptr<InetRequest> m_request;
    CurlMultiDriver m_driver;
    InetRequest::Limits m_limits;
    InetRequest::Limits m_pageLimits;
    QString (*m_spoolFolder)() = nullptr;
    Phase m_phase = Phase::Idle;
    bool m_executing = false;
    QString m_failure; // the description a failed or cut request throws
    QString m_responseInfo;
    QList<short> m_pendingStates;
    bool m_deliveryPosted = false;
    bool m_bodyRewound = false;
    QElapsedTimer m_sinceDispatch;
    static constexpr int PiecesPerClockReading = 16;
    int m_piecesSinceClock = 0;
};
