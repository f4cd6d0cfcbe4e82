#include "retrieval/Inet.h"

#include "retrieval/InetErrors.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// GetChunk lets the window repaint and take clicks this often while the body is read out.
constexpr qint64 dispatchIntervalMs = 50;

constexpr const char *stillExecutingText = "Still executing last request";
constexpr const char *cancelledText = "Request cancelled";
constexpr const char *noRequestText = "No request has been made";

[[noreturn]] void fail(const QString &description, int systemError = 0)
{
    throw TransferError(description.toStdString(), systemError);
}

// The value of a transfer piece's result; its failure is raised as the operation's error.
template<typename T>
T valueOrThrow(posix::Result<T> result)
{
    if (!result)
        throw TransferError(result.failure().text);
    return std::move(*result);
}

void throwOnFailure(const posix::Result<void> &result)
{
    if (!result)
        throw TransferError(result.failure().text);
}

void checkOperation(const QString &operation)
{
    const QString name = operation.trimmed();
    if (!name.isEmpty() && name.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0)
        fail(QStringLiteral("Unsupported operation \"%1\": only GET is supported").arg(operation));
}

} // namespace

Inet::Inet(QObject *parent)
    : HttpTransfer(parent)
{
    setPageLimits(DefaultPageTimeoutSeconds, DefaultPageLimitBytes);
    setTries(DefaultTries, DefaultFirstWait);
    m_tryTimer.setSingleShot(true);
    connect(&m_tryTimer, &QTimer::timeout, this, &Inet::startTry);
}

Inet::~Inet()
{
    // No libcurl callback can run after this: the handle leaves the multi handle, the notifiers go.
    releaseRequest();
}

void Inet::setConnectTimeout(int seconds)
{
    m_limits.connectTimeoutSeconds = qMax(1, seconds);
}

void Inet::setStallTimeout(int seconds)
{
    m_limits.stallTimeoutSeconds = qMax(1, seconds);
}

void Inet::setPageLimits(int timeoutSeconds, qint64 limitBytes)
{
    m_pageLimits.totalTimeoutSeconds = qMax(1, timeoutSeconds);
    m_pageLimits.maxBodyBytes = qMax<qint64>(0, limitBytes);
}

void Inet::setSpoolFolder(QString (*folder)())
{
    m_spoolFolder = folder;
}

void Inet::setLengthRequired(bool required)
{
    m_limits.requireLength32 = required;
}

void Inet::setTries(int tries, std::chrono::milliseconds firstWait)
{
    m_tryPolicy.tries = qMax(1, tries);
    m_tryPolicy.firstWait = qMax(std::chrono::milliseconds(0), firstWait);
}

void Inet::setTryBounds(int maxTries, std::chrono::milliseconds maxDuration)
{
    m_tryPolicy.maxTries = qMax(1, maxTries);
    m_tryPolicy.maxDuration = qMax(std::chrono::milliseconds(0), maxDuration);
}

QString Inet::OpenURL(const QString &url)
{
    if (m_executing)
        fail(QString::fromLatin1(stillExecutingText));
    m_responseInfo.clear();
    try {
        InetRequest request(InetResponse::Store::Memory, {});
        InetRequest::Limits limits = m_limits;
        limits.totalTimeoutSeconds = m_pageLimits.totalTimeoutSeconds;
        limits.maxBodyBytes = m_pageLimits.maxBodyBytes;
        limits.requireLength32 = false;
        throwOnFailure(request.prepare(valueOrThrow(normalizedAddress(url)), limits));
        const InetOutcome outcome = request.outcome(request.perform());
        if (outcome.kind != InetOutcome::Kind::Succeeded)
            fail(outcome.description);
        // Invalid UTF-8 sequences become U+FFFD.
        return QString::fromUtf8(request.response().memoryBody());
    } catch (const TransferError &error) {
        m_responseInfo = error.description() + QStringLiteral("\r\n");
        throw;
    }
}

void Inet::Execute(const QString &url, const QString &operation)
{
    // One request at a time: the running one is left alone.
    if (m_executing)
        fail(QString::fromLatin1(stillExecutingText));

    releaseRequest();
    m_pendingStates.clear();
    m_responseInfo.clear();
    m_failure.clear();
    m_failureCode = 0;
    m_sinceDispatch.invalidate();
    m_bodyRewound = false;
    m_triesMade = 1;
    m_triesInRun = 0;
    m_furthest = 0;
    m_sinceFirstTry.start();
    m_triesEnded = false;
    m_heldCut.clear();
    m_lastTryFailure.clear();
    try {
        checkOperation(operation);
        const QByteArray address = valueOrThrow(normalizedAddress(url));
        auto request = std::make_unique<InetRequest>(
            InetResponse::Store::Spool, [this](short state) { queueState(state); },
            m_spoolFolder ? m_spoolFolder() : QString());
        throwOnFailure(request->prepare(address, m_limits));
        // libcurl does nothing before the driver's timer fires, so no state is raised in here.
        throwOnFailure(m_driver.start(request->handle(), [this](CURLcode code) { onTransferDone(code); }));
        m_request = std::move(request);
    } catch (const TransferError &error) {
        m_phase = Phase::Failed;
        m_failure = error.description();
        m_responseInfo = m_failure + QStringLiteral("\r\n");
        throw;
    }
    m_phase = Phase::Running;
    m_executing = true;
}

void Inet::onTransferDone(CURLcode code)
{
    const InetOutcome outcome = m_request->outcome(code);
    if (outcome.kind == InetOutcome::Kind::Succeeded) {
        succeed();
        return;
    }
    m_driver.stop();
    if (m_triesMade > 1) {
        onLaterTryDone(outcome);
    } else if (outcome.kind == InetOutcome::Kind::CutShort && outcome.connectionLost) {
        m_heldCut = outcome.description;
        countTry();
        retryOrEnd(TransferRetry::Why::Cut, m_heldCut);
    } else if (outcome.kind == InetOutcome::Kind::CutShort) {
        endCutShort(outcome.description, outcome.systemError);
    } else {
        endFailed(outcome.description);
    }
}

void Inet::succeed()
{
    queueState(ResponseReceived);
    queueState(Disconnecting);
    m_driver.stop(); // closes the connection
    queueState(Disconnected);
    m_phase = Phase::Succeeded;
    queueState(RequestCompleted);
}

void Inet::onLaterTryDone(const InetOutcome &outcome)
{
    InetResponse &response = m_request->response();
    const bool taken = !response.isTrying(); // the try's answer became the held body
    const bool askedPart = m_request->askedPart();
    response.endTry();
    if (outcome.connectionLost) {
        if (taken) {
            m_heldCut = outcome.description;
            m_lastTryFailure.clear();
        } else {
            m_lastTryFailure = outcome.description;
        }
        countTry();
        retryOrEnd(taken ? TransferRetry::Why::Cut : TransferRetry::Why::NoAnswer,
                   taken ? m_heldCut : outcome.description);
    } else if (taken) {
        // the body's own failure: the spool could not take it
        endCutShort(outcome.description, outcome.systemError);
    } else if (askedPart) {
        // The part is not of the body held: nothing of what is held may be joined to anything, and
        // the next try asks for the whole body.
        if (const posix::Result<void> dropped = response.dropBody(); !dropped) {
            endCutShort(QString::fromStdString(dropped.failure().text));
            return;
        }
        m_lastTryFailure = outcome.description;
        countTry();
        retryOrEnd(TransferRetry::Why::Refused, outcome.description);
    } else {
        endCutShort(describeRefusedTry(m_heldCut, m_triesMade, outcome.description));
    }
}

void Inet::countTry()
{
    const qint64 held = m_request->response().bodySize();
    if (held > m_furthest) {
        m_furthest = held;
        m_triesInRun = 1;
    } else {
        ++m_triesInRun;
    }
}

void Inet::retryOrEnd(TransferRetry::Why why, const QString &reason)
{
    const bool bounded = m_triesMade >= m_tryPolicy.maxTries
        || std::chrono::milliseconds(m_sinceFirstTry.elapsed()) >= m_tryPolicy.maxDuration;
    if (m_triesEnded || m_triesInRun >= m_tryPolicy.tries || bounded) {
        endCutShort(describeTries(m_heldCut, m_triesMade, m_lastTryFailure));
        return;
    }
    const std::chrono::milliseconds wait = m_tryPolicy.waitBefore(m_triesInRun + 1);
    const InetResponse &response = m_request->response();
    queueRetry({why, response.bodySize(), response.announcedLength(), m_triesMade + 1, wait.count(), reason});
    m_tryTimer.start(wait);
}

void Inet::startTry()
{
    if (!m_request || m_phase != Phase::Running)
        return;
    ++m_triesMade;
    posix::Result<void> started = m_request->prepareTry(nextRequest(m_request->response()));
    if (started)
        started = m_driver.start(m_request->handle(), [this](CURLcode code) { onTransferDone(code); });
    if (!started) {
        m_driver.stop();
        m_request->response().endTry();
        endCutShort(describeTries(m_heldCut, m_triesMade, QString::fromStdString(started.failure().text)));
    }
}

void Inet::EndTries()
{
    m_triesEnded = true;
    const bool laterTry = m_tryTimer.isActive() || m_triesMade > 1;
    if (m_phase != Phase::Running || !m_request || !laterTry)
        return; // the first try runs to its end
    m_tryTimer.stop();
    m_driver.stop();
    m_request->response().endTry();
    endCutShort(describeTries(m_heldCut, m_triesMade, m_lastTryFailure));
}

void Inet::endCutShort(const QString &description, int systemError)
{
    m_phase = Phase::CutShort;
    m_failure = description;
    m_failureCode = systemError;
    m_responseInfo = m_failure + QStringLiteral("\r\n");
    queueState(ErrorOccurred);
}

void Inet::endFailed(const QString &description)
{
    m_phase = Phase::Failed;
    m_request->response().releaseBody(); // nothing of it will be read
    m_failure = description;
    m_responseInfo = m_failure + QStringLiteral("\r\n");
    queueState(ErrorOccurred);
}

void Inet::queueState(short state)
{
    queue({state, std::nullopt});
}

void Inet::queueRetry(TransferRetry retry)
{
    queue({0, std::move(retry)});
}

void Inet::queue(Pending pending)
{
    m_pendingStates.append(std::move(pending));
    if (m_deliveryPosted)
        return;
    // A posted call also wakes a loop that sleeps in processEvents(WaitForMoreEvents).
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &Inet::deliverStates, Qt::QueuedConnection);
}

void Inet::deliverStates()
{
    m_deliveryPosted = false;
    QPointer<Inet> alive(this);
    // One at a time from the queue: a slot may Cancel (which empties it), Execute or even delete us.
    while (alive && !m_pendingStates.isEmpty()) {
        const Pending pending = m_pendingStates.takeFirst();
        if (pending.retry) {
            emit RetryWaiting(*pending.retry);
            continue;
        }
        // The request ends with its last state, so a waiting loop sees every state before it stops.
        if (pending.state == RequestCompleted || pending.state == ErrorOccurred)
            m_executing = false;
        emit StateChanged(pending.state);
    }
}

void Inet::wakeWaitingLoop()
{
    // An empty posted call: enough to end a processEvents(WaitForMoreEvents) that sleeps.
    const auto nothing = [] {};
    QMetaObject::invokeMethod(this, nothing, Qt::QueuedConnection);
}

void Inet::releaseRequest()
{
    m_tryTimer.stop();
    m_driver.stop();
    m_request.reset();
}

void Inet::Release()
{
    if (m_executing)
        return;
    releaseRequest();
    m_phase = Phase::Idle;
}

void Inet::Cancel()
{
    releaseRequest();
    m_pendingStates.clear();
    m_executing = false;
    m_phase = Phase::Cancelled;
    m_failure = QString::fromLatin1(cancelledText);
    wakeWaitingLoop();
}

void Inet::throwUnlessHeadersReadable() const
{
    switch (m_phase) {
    case Phase::Idle:
        fail(QString::fromLatin1(noRequestText));
    case Phase::Failed:
    case Phase::Cancelled:
        fail(m_failure);
    case Phase::Running:
    case Phase::Succeeded:
    case Phase::CutShort:
        return;
    }
}

void Inet::throwUnlessBodyReadable() const
{
    throwUnlessHeadersReadable();
    if (m_phase == Phase::Running)
        fail(QString::fromLatin1(stillExecutingText));
}

Inet::Received Inet::received() const
{
    if (!m_request)
        return {};
    const InetResponse &response = m_request->response();
    bool isNumber = false;
    const qint64 announced = response.header(QStringLiteral("Content-Length")).toLongLong(&isNumber);
    return {response.bodySize(), isNumber && announced >= 0 ? announced : -1};
}

QString Inet::GetHeader(const QString &name)
{
    throwUnlessHeadersReadable();
    return m_request ? m_request->response().header(name) : QString();
}

Inet::Dispatch Inet::dispatchEventsNowAndThen()
{
    // The clock is read only every few pieces: at 1 KiB a piece that is still many times a
    // millisecond, and reading it at every piece is a measurable share of the read-out.
    if (m_sinceDispatch.isValid() && ++m_piecesSinceClock < PiecesPerClockReading)
        return Dispatch::None;
    m_piecesSinceClock = 0;
    if (m_sinceDispatch.isValid() && m_sinceDispatch.elapsed() < dispatchIntervalMs)
        return Dispatch::None;
    m_sinceDispatch.start();
    QPointer<Inet> alive(this);
    QCoreApplication::processEvents();
    return alive ? Dispatch::Done : Dispatch::InstanceGone;
}

QByteArray Inet::GetChunk(qint64 size, int dataType)
{
    if (dataType != 1)
        fail(QStringLiteral("Unsupported data type %1: only 1 (byte array) is supported").arg(dataType));
    if (size < 0)
        fail(QStringLiteral("Invalid chunk size %1").arg(size));
    throwUnlessBodyReadable();

    // What runs in there may cancel the request, start a new one, or delete us.
    switch (dispatchEventsNowAndThen()) {
    case Dispatch::InstanceGone:
        fail(QString::fromLatin1(cancelledText));
    case Dispatch::Done:
        throwUnlessBodyReadable();
        break;
    case Dispatch::None:
        break;
    }

    InetResponse &response = m_request->response();
    if (!m_bodyRewound) {
        throwOnFailure(response.rewind());
        m_bodyRewound = true;
    }
    // Never a silently short read: a cut body fails at the first chunk it cannot serve in full.
    if (m_phase == Phase::CutShort && response.unread() < size)
        fail(m_failure, m_failureCode);
    return valueOrThrow(response.read(size));
}
