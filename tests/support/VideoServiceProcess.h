#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The build's quendal-videoservice, started on a free loopback port for one test and stopped with
// it, with its fault modes allowed (--allow-faults), so that a test can ask for any of them with
// "&fault=MODE" or pass "--fault NAME=MODE" in `extraArguments`. While it runs, the resolver builds its
// fetch addresses on this service.
class VideoServiceProcess
{
public:
    VideoServiceProcess(const QString &library, const QStringList &extraArguments = {});
    ~VideoServiceProcess();
    VideoServiceProcess(const VideoServiceProcess &) = delete;
    VideoServiceProcess &operator=(const VideoServiceProcess &) = delete;

    bool isRunning() const { return m_port > 0; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    // The watch address of the video with this file name, read from the service's index.
    QString watchAddress(const QString &fileName) const;
    QString log() const { return m_log; }

private:
    QProcess m_process;
    int m_port = 0;
    QStringList m_listing; // the lines the service printed at start
    mutable QString m_log;
};
