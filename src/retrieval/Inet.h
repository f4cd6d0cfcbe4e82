#pragma once

#include "retrieval/CurlMultiDriver.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/InetRequest.h"
#include "retrieval/InetResume.h"
#include "retrieval/InetState.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include <chrono>

#include <memory>
#include <optional>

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
//
// An asynchronous request whose body stops before its announced length (the connection closed or
// reset, or silent past the stall limit) is tried again. A try that moves the body on starts the
// count afresh: 5 tries in a row that bring nothing new end the request, 1, 2, 4 and 8 s apart, and
// 100 tries or 30 minutes in all end it however it moves on (TryPolicy). When the answer that was
// cut takes byte ranges and names a validator, a try asks for the rest with "Range" and "If-Range";
// a 206 is joined to the held body only when it continues it exactly and names every validator of
// the held answer again, a 200 replaces it. A part that does not fit is refused: the bytes held are
// dropped and the next try asks for the whole body. Without a validator a try asks for the whole body
// again. Headers and chunks then read as those of one answer. The waits are timers of the event loop:
// nothing blocks or spins while they run. Each wait is announced with RetryWaiting, in order with
// the states; the new try then raises its own series.
//
// Only identity bytes are taken: the request asks "Accept-Encoding: identity", and an answer with any
// other Content-Encoding is refused at its headers. Before a download's body is spooled, the spool's
// file system must have room for its announced length; the spool gives back the room of what has
// been read out of it as the reading goes on.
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
    void EndTries() override;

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
    // How many tries an asynchronous request makes in all (1: none after the first), and the wait
    // before the second, doubled before each one after it; for the next request.
    static constexpr int DefaultTries = 5;
    static constexpr std::chrono::milliseconds DefaultFirstWait {1000};
    void setTries(int tries, std::chrono::milliseconds firstWait = DefaultFirstWait);
    // The bounds in all, however the tries move the body on; for the next request.
    void setTryBounds(int maxTries, std::chrono::milliseconds maxDuration);

    // How far the body of the running (or last) request has come, for progress shown outside the
    // window while the download waits: the bytes received so far (an earlier try's held part
    // included) and the length its answer announced (-1 while unknown). It only reads what the
    // transfer keeps anyway.
    struct Received
    {
        qint64 bytes = 0;
        qint64 announced = -1;
    };
    Received received() const;

private:
    enum class Phase { Idle, Running, Succeeded, Failed, CutShort, Cancelled };

    void queueState(short state);
    void queueRetry(TransferRetry retry);
    struct Pending;
    void queue(Pending pending);
    void deliverStates();
    void onTransferDone(CURLcode code);
    void onLaterTryDone(const InetOutcome &outcome);
    void succeed();
    // A try ended with the body held so far: a try that moved it on starts the count afresh.
    void countTry();
    // The body stopped short at a connection's failure or a refused part: another try, or the end.
    void retryOrEnd(TransferRetry::Why why, const QString &reason);
    void startTry();
    // The request ends with the held body readable as far as it goes, then this failure.
    void endCutShort(const QString &description, int systemError = 0);
    void endFailed(const QString &description);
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
    int m_failureCode = 0; // and the errno behind it, when a system call failed
    QString m_responseInfo;
    TryPolicy m_tryPolicy;
    int m_triesMade = 0;
    int m_triesInRun = 0; // since (and with) the try that last moved the body on
    qint64 m_furthest = 0; // the most of the body any try has held
    QElapsedTimer m_sinceFirstTry;
    bool m_triesEnded = false; // no further try may begin
    QString m_heldCut; // how the held body was last cut
    QString m_lastTryFailure; // why the last try did not reach the body; empty when it did
    QTimer m_tryTimer;
    // A state, or a wait before the next try.
    struct Pending
    {
        short state = 0;
        std::optional<TransferRetry> retry;
    };
    QList<Pending> m_pendingStates;
    bool m_deliveryPosted = false;
    bool m_bodyRewound = false;
    QElapsedTimer m_sinceDispatch;
    static constexpr int PiecesPerClockReading = 16;
    int m_piecesSinceClock = 0;
};
