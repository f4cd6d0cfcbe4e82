#pragma once

#include "retrieval/HttpTransfer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// A transfer that plays a script instead of talking to a server: the page OpenURL returns, the
// headers and body of the asynchronous request, the states it raises, and where it fails. It
// records what it was asked, so a test can check the sizes the download requested.
class ScriptedTransfer : public HttpTransfer
{
    Q_OBJECT
public:
    using HttpTransfer::HttpTransfer;

    // Script
    QString page; // what OpenURL returns
    std::optional<QString> openError; // OpenURL throws this instead
    std::optional<QString> executeError; // Execute throws this
    QMap<QString, QString> headers; // names in lower case
    QByteArray body;
    std::optional<QString> chunkError; // GetChunk throws this once the body is used up
    std::vector<short> states {1, 2, 3, 4, 5, 6, 7, 8, 12};
    int executeMilliseconds = 20; // how long the request runs
    QString responseInfo;
    std::function<void()> beforeChunk; // runs at the start of each GetChunk
    std::function<void()> beforeOpen; // runs at the start of OpenURL

    // Record
    QList<QString> openedUrls;
    QList<QString> executedUrls;
    QList<qint64> requestedSizes;
    int cancels = 0;
    int releases = 0;
    int executeWhileRunning = 0;

    QString OpenURL(const QString &url) override;
    void Execute(const QString &url, const QString &operation) override;
    bool StillExecuting() const override { return m_executing; }
    QString GetHeader(const QString &name) override;
    QByteArray GetChunk(qint64 size, int dataType) override;
    void Cancel() override;
    QString ResponseInfo() const override { return responseInfo; }
    void Release() override { ++releases; }

private:
    void finish();

    bool m_executing = false;
    qint64 m_position = 0;
    int m_generation = 0;
};
