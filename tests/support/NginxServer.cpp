/*
 * Starts a private nginx on a free loopback port for a test and stops it with the object. The
 * constructor makes the temp folder, then tries up to five ports from freeLoopbackPort. For each
 * one, startOn writes nginx.conf from configuration, launches nginx and polls the port until it
 * accepts a connection; on failure it gathers the error log and the process output into m_errors.
 * m_port stays 0 unless some attempt succeeded, and isRunning reads exactly that.
 */
#include "support/NginxServer.h"

#include "support/LoopbackServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One process serving in the foreground as the user who started it; every file it writes in folder.
QString configuration(int port, const QString &folder, const QString &root, const QString &locations)
{
    // %1 is the folder (pid, error log and temp paths), %2 the port, %3 the root and %4 the extra
    // location blocks; root and locations go in one arg call, which fills %3 and %4 in a single
    // pass.
    return QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %1/temp/body;
    proxy_temp_path %1/temp/proxy;
    fastcgi_temp_path %1/temp/fastcgi;
    uwsgi_temp_path %1/temp/uwsgi;
    scgi_temp_path %1/temp/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:%2;
        root %3;
%4
    }
}
)")
        .arg(folder)
        .arg(port)
        .arg(root, locations);
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

} // namespace

QString NginxServer::program()
{
    return QStringLiteral("/usr/sbin/nginx");
}

NginxServer::NginxServer(const QString &folder, const QString &root, const QString &locations)
{
    // The temp folder must exist before nginx starts, since the configuration points every temp
    // path under it.
    if (!QDir().mkpath(folder + QStringLiteral("/temp"))) {
        m_errors = QStringLiteral("cannot make ") + folder + QStringLiteral("/temp");
        return;
    }
    // Each attempt takes a new free port, because another process may bind the picked port before
    // nginx does; after five failures m_port stays 0 and m_errors holds the last reason.
    for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
        const int port = freeLoopbackPort();
        if (port > 0 && startOn(port, folder, root, locations))
            m_port = port;
    }
}

NginxServer::~NginxServer()
{
    // terminate asks nginx to stop; if it has not exited within 10 seconds it is killed, and the
    // wait after kill keeps the QProcess from being destroyed while nginx still runs.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString NginxServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

bool NginxServer::startOn(int port, const QString &folder, const QString &root, const QString &locations)
{
    const QString conf = folder + QStringLiteral("/nginx.conf");
    const QString log = folder + QStringLiteral("/error.log");
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The configuration is rewritten on each attempt, since the port inside it changes.
    file.write(configuration(port, folder, root, locations).toUtf8());
    file.close();
    // Removing the old log keeps an earlier attempt's messages out of m_errors.
    QFile::remove(log);

    // Merged channels let the final readAll return stdout and stderr together.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -p sets the prefix, -c the configuration, and -e the error log used even before the
    // configuration is read.
    m_process.start(program(), {QStringLiteral("-p"), folder, QStringLiteral("-c"), conf, QStringLiteral("-e"), log});
    if (!m_process.waitForStarted(10000)) {
        m_errors = m_process.errorString();
        return false;
    }
    // Polls every 20 ms for up to 15 seconds, but only while the process runs, so the loop ends
    // early if nginx exits.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (accepts(port))
            return true;
        QThread::msleep(20);
    }
    // It ended (the port was taken meanwhile, or the configuration is wrong) or never listened.
    m_process.kill();
    m_process.waitForFinished(5000);
    QFile errorLog(log);
    // The reason is the error log's text followed by whatever the process printed.
    m_errors = (errorLog.open(QIODevice::ReadOnly) ? QString::fromUtf8(errorLog.readAll()) : QString())
        + QString::fromUtf8(m_process.readAll());
    return false;
}
