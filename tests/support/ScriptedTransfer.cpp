/*
 * Plays a scripted HTTP transfer. OpenURL returns page or throws openError. Execute records the
 * request and schedules timers that emit the states and then clear m_executing after
 * executeMilliseconds; GetChunk hands out body in order. m_generation ties each timer to the
 * Execute that made it, so after Cancel or a new Execute the older timers do nothing.
 */
#include "support/ScriptedTransfer.h"

#include <QTimer>

QString ScriptedTransfer::OpenURL(const QString &url)
{
    if (beforeOpen)
        beforeOpen();
    openedUrls.append(url);
    if (openError)
        throw TransferError(openError->toStdString());
    return page;
}

void ScriptedTransfer::Execute(const QString &url, const QString &operation)
{
    // A second Execute while one runs is counted and refused.
    if (m_executing) {
        ++executeWhileRunning;
        throw TransferError("Still executing last request");
    }
    executedUrls.append(operation + QLatin1Char(' ') + url);
    if (executeError)
        throw TransferError(executeError->toStdString());
    m_executing = true;
    m_position = 0;
    const int generation = ++m_generation;
    // The states arrive spread over the request's time, from the event loop, as a real transfer's do.
    for (std::size_t i = 0; i < states.size(); ++i) {
        const short state = states[i];
        // The states are spread evenly: with the default nine states and 20 ms, state i fires at
        // 20*i/9 ms (0, 2, 4 and on up to 17), all before the finish at 20.
        QTimer::singleShot(executeMilliseconds * int(i) / qMax<int>(1, int(states.size())), this,
                           [this, state, generation] {
                               if (generation == m_generation && m_executing)
                                   emit StateChanged(state);
                           });
    }
    QTimer::singleShot(executeMilliseconds, this, [this, generation] {
        if (generation == m_generation)
            finish();
    });
}

void ScriptedTransfer::finish()
{
    m_executing = false;
}

QString ScriptedTransfer::GetHeader(const QString &name)
{
    return headers.value(name.toLower());
}

QByteArray ScriptedTransfer::GetChunk(qint64 size, int dataType)
{
    if (beforeChunk)
        beforeChunk();
    requestedSizes.append(size);
    // Only dataType 1 is accepted, and the size is recorded even when the request is refused.
    if (size < 0 || dataType != 1)
        throw TransferError("Invalid chunk request");
    const QByteArray chunk = body.mid(m_position, size);
    m_position += chunk.size();
    // chunkError is thrown only when the body cannot fill the request, and the position has
    // already moved past the short chunk's bytes.
    if (chunkError && chunk.size() < size)
        throw TransferError(chunkError->toStdString());
    return chunk;
}

void ScriptedTransfer::Cancel()
{
    ++cancels;
    // Bumping the generation silences every pending state timer and the finish of the cancelled
    // request.
    ++m_generation;
    m_executing = false;
}
