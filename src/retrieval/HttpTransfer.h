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
    using std::runtime_error::runtime_error;
    QString description() const { return QString::fromUtf8(what()); }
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
};
