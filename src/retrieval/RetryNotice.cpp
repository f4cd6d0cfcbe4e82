/*
 * Turns a transfer's waits before its next try into status line text that counts down in whole
 * seconds. The constructor ties the transfer's RetryWaiting signal to show and its StateChanged
 * signal to stop. show puts up the first text and, for a wait over a second, starts a one-second
 * ticker; each tick works out the seconds left from the time since show. The label's tooltip is
 * saved on the first wait and put back by stop or the destructor.
 */
#include "retrieval/RetryNotice.h"

#include <QLabel>

#include <cmath>

namespace Module1 {

namespace {

// Whole percent held, never rounded up to a figure not reached.
int percentHeld(qint64 held, qint64 total)
{
    return int(std::floor(100.0 * double(held) / double(total)));
}

} // namespace

QString retryText(const TransferRetry &retry, qint64 msLeft)
{
    // Rounds up to whole seconds, with one second as the least: 3001 ms gives 4 s, 1000 ms gives 1
    // s, and 0 or less still gives 1 s.
    const qint64 seconds = qMax<qint64>(1, (msLeft + 999) / 1000);
    const QString when = QStringLiteral("in %1 s (try %2)...").arg(seconds).arg(retry.nextTry);
    switch (retry.why) {
    case TransferRetry::Why::Cut:
        // With no known total the percentage is left out rather than divided by zero.
        if (retry.total > 0)
            return QStringLiteral("Connection cut at %1 %, trying again %2")
                .arg(percentHeld(retry.held, retry.total))
                .arg(when);
        return QStringLiteral("Connection cut, trying again %1").arg(when);
    case TransferRetry::Why::Refused:
        return QStringLiteral("Wrong part sent, asking for the whole video %1").arg(when);
    case TransferRetry::Why::NoAnswer:
        return QStringLiteral("No answer, trying again %1").arg(when);
    }
    return {};
}

RetryNotice::RetryNotice(HttpTransfer &transfer, QLabel &statusLine)
    : m_statusLine(&statusLine)
{
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &RetryNotice::tick);
    connect(&transfer, &HttpTransfer::RetryWaiting, this, &RetryNotice::show);
    connect(&transfer, &HttpTransfer::StateChanged, this, &RetryNotice::stop);
}

RetryNotice::~RetryNotice()
{
    stop();
}

void RetryNotice::show(const TransferRetry &retry)
{
    if (!m_statusLine)
        return;
    // A second wait before stop keeps the tooltip saved on the first, not the first wait's reason.
    if (!m_showing)
        m_earlierToolTip = m_statusLine->toolTip();
    m_showing = true;
    m_retry = retry;
    m_since.start();
    m_statusLine->setToolTip(retry.reason);
    m_statusLine->setText(retryText(retry, retry.waitMs));
    // The count goes down on the second; a wait shorter than that shows its one figure.
    if (retry.waitMs > 1000)
        m_ticker.start();
}

void RetryNotice::tick()
{
    const qint64 left = m_retry.waitMs - m_since.elapsed();
    if (!m_statusLine || left <= 0) {
        m_ticker.stop();
        return;
    }
    m_statusLine->setText(retryText(m_retry, left));
}

void RetryNotice::stop()
{
    m_ticker.stop();
    if (!m_showing)
        return;
    m_showing = false;
    if (m_statusLine)
        m_statusLine->setToolTip(m_earlierToolTip);
}

} // namespace Module1
