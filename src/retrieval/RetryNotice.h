#pragma once

#include "retrieval/HttpTransfer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QLabel;

namespace Module1 {

// The status line's text while a transfer waits to try again: "Connection cut at 34 %, trying
// again in 4 s (try 2)...".
QString retryText(const TransferRetry &retry, qint64 msLeft);

// Shows each wait of a transfer before its next try on a status line, counting the seconds down,
// with the whole reason as the status line's tooltip. The next state of the transfer (the new try
// begins, or the request ends) takes the line back and puts the earlier tooltip back.
class RetryNotice : public QObject
{
public:
    RetryNotice(HttpTransfer &transfer, QLabel &statusLine);
    ~RetryNotice() override;
    RetryNotice(const RetryNotice &) = delete;
    RetryNotice &operator=(const RetryNotice &) = delete;

private:
    void show(const TransferRetry &retry);
    void tick();
    void stop();

    QPointer<QLabel> m_statusLine;
    TransferRetry m_retry;
    QElapsedTimer m_since;
    QTimer m_ticker;
    bool m_showing = false;
    QString m_earlierToolTip;
};

} // namespace Module1
