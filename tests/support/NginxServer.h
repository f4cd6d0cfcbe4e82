#pragma once

#include <QProcess>
#include <QString>

// Debian's nginx, started by a test with a configuration, folders and a port of its own and
// stopped with the object: a real file server (ranges, ETag, Last-Modified) serving the files of
// one folder. nginx cannot be told to take port 0, so a free port is picked and, should another
// process take it first, another one.
class NginxServer
{
public:
    // Serves the files of root; locations are extra "location" blocks for the server.
    NginxServer(const QString &folder, const QString &root, const QString &locations = QString());
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    QString url(const QString &path) const;
    // Why it is not running: what nginx wrote to its error log.
    QString errors() const { return m_errors; }

    static QString program();

private:
    bool startOn(int port, const QString &folder, const QString &root, const QString &locations);

    QProcess m_process;
    int m_port = 0;
    QString m_errors;
};
