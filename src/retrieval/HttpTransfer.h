#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <stdexcept>

// Every failure of a transfer operation surfaces as this error; what() is the description shown
// to the user (UTF-8).
class TransferError : public std::runtime_error
{
public:
    // systemError: the errno of the system call that failed (ENOSPC for a full disk), 0 when none.
    explicit TransferError(const std::string &description, int systemError = 0)
        : std::runtime_error(description)
        , m_systemError(systemError)
    { }
    QString description() const { return QString::fromUtf8(what()); }
    int systemError() const { return m_systemError; }

private:
    int m_systemError = 0;
};

// A transfer waits to try its request again.
struct TransferRetry
{
    enum class Why {
        Cut, // the body stopped before its end
        Refused, // the last try's answer did not fit what is held: the next asks for the whole body
        NoAnswer, // the last try reached no body
    };
    Why why = Why::Cut;
    qint64 held = 0; // bytes of the body held now
    qint64 total = -1; // the announced length, -1 when none was
    int nextTry = 2; // the number of the try that begins after the wait, counting every try made
    qint64 waitMs = 0;
    QString reason; // the whole reason, in the words of the failure texts
};

// The HTTP transfer component as the retrieval uses it. Inet is the real one; tests put a
// scripted transfer in its place.
class HttpTransfer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Blocks until the transfer is over and returns the whole body as text.
    virtual QString OpenURL(const QString &url) = 0;
    // Starts the request and returns at once; the transfer goes on while events are dispatched.
    virtual void Execute(const QString &url, const QString &operation) = 0;
    virtual bool StillExecuting() const = 0;
    virtual QString GetHeader(const QString &name) = 0;
    // The next bytes of the body, at most size of them; dataType 1 is a byte array.
    virtual QByteArray GetChunk(qint64 size, int dataType) = 0;
    virtual void Cancel() = 0;
    virtual QString ResponseInfo() const = 0;
    // Gives back what the last request left once it is no longer needed: its connection and the
    // room its body took. A request that is still running is left alone.
    virtual void Release() = 0;
    // No further try of the running request may begin, and a later try that waits or runs ends at
    // once with the body held so far: for a "Cancel" clicked while the request runs. The first try
    // still runs to its end. A transfer that makes one try only has nothing to do.
    virtual void EndTries() { }

signals:
    // Raised on the user-interface thread, during event dispatch, at each change of state (1 to 12).
    void StateChanged(short State);
    // Raised in the same order as the states: the request waits before its next try; the states of
    // that try follow when it begins.
    void RetryWaiting(const TransferRetry &retry);
};
