// The download against a real file server: Debian's nginx serves the watch page and the video, and
// a relay of the test's own between Inet2 and nginx cuts the video's connection once. The window
// saves the video's exact bytes: nginx names a strong ETag and takes ranges, so the transfer asks
// for the rest with If-Range; a video that changed meanwhile comes back whole. The relay serves as
// the proxy that http_proxy names, too.
#include "app/frmMain.h"
#include "retrieval/Inet.h"
#include "retrieval/Resolver.h"
#include "support/CuttingProxy.h"
#include "support/NginxServer.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct NginxCase
{
    const char *name;
    bool changesMeanwhile; // the video is replaced on the server while the transfer waits to try again
    bool viaHttpProxy; // the relay is the proxy that http_proxy names, not the video host itself
    const char *secondAnswer; // how nginx answers the second try
};

// An environment variable of this process set for one case, and put back as it was after it.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

void PrintTo(const NginxCase &c, std::ostream *os)
{
    *os << c.name;
}

class NginxResume : public ::testing::TestWithParam<NginxCase>
{
protected:
    void TearDown() override { Module1::setVideoServiceHost(QString()); }

    QTemporaryDir scratch;
    TempAppFolder app;
};

TEST_P(NginxResume, theVideoCutOnceIsSavedWithTheServersExactBytes)
{
    const NginxCase c = GetParam();
    ASSERT_TRUE(QFileInfo(NginxServer::program()).isExecutable())
        << "nginx is missing: scripts/setup installs nginx-light";
    const QString www = scratch.filePath(QStringLiteral("www"));
    ASSERT_TRUE(QDir().mkpath(www));
    const QByteArray first = randomBytes(4 * 1024 * 1024 + 321, 5);
    const QByteArray second = randomBytes(3 * 1024 * 1024 + 17, 9);
    const QString clip = www + QStringLiteral("/clip.flv");
    ASSERT_TRUE(writeFile(clip, first));
    ASSERT_TRUE(writeFile(www + QStringLiteral("/watch.html"),
                          "<html><head><title>YouTube - Nginx Clip</title></head><body><script>"
                          "var config = {\"video_id\": \"abc123\", \"t\": \"token\"};</script></body></html>"));
    const NginxServer nginx(scratch.filePath(QStringLiteral("nginx")), www,
                            QStringLiteral("location = /get_video { default_type video/x-flv; alias %1; }\n"
                                           "location = /watch { default_type text/html; alias %2/watch.html; }")
                                .arg(clip, www));
    ASSERT_TRUE(nginx.isRunning()) << nginx.errors().toStdString();

    // The video's connection is cut a megabyte in; the watch page comes straight from nginx. Through
    // a proxy, the video's host is a name only the proxy's side knows: libcurl resolves nothing.
    CuttingProxy proxy(nginx.port(), 1000000);
    ASSERT_TRUE(proxy.start());
    std::optional<ScopedVariable> httpProxy;
    std::optional<ScopedVariable> noProxy;
    if (c.viaHttpProxy) {
        httpProxy.emplace("http_proxy", proxy.url(QStringLiteral("/")).toLatin1());
        noProxy.emplace("no_proxy", "127.0.0.1");
        Module1::setVideoServiceHost(QStringLiteral("video.invalid"));
    } else {
        Module1::setVideoServiceHost(proxy.host());
    }

    frmMain window;
    window.Form_Load();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    static_cast<Inet *>(window.Inet2)->setTries(Inet::DefaultTries, 200ms);
    bool receiving = false;
    QObject::connect(window.Inet2, &HttpTransfer::StateChanged, &window, [&](short state) {
        receiving = receiving || state == ReceivingResponse;
        if (state == Connecting && receiving && c.changesMeanwhile) {
            // A new file with a new time and length: nginx names another ETag for it.
            ASSERT_TRUE(writeFile(clip, second));
            QFile touched(clip);
            ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
            ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
    });

    const QString watch = nginx.url(QStringLiteral("/watch?v=abc123"));
    QGuiApplication::clipboard()->setText(watch);
    window.repaint();
    ASSERT_EQ(window.Text1->text(), watch);
    window.btnDownload->click();

    EXPECT_EQ(window.Label4->text(), QStringLiteral("File downloaded."));
    QFile saved(app.downloads() + QStringLiteral("Nginx Clip.flv"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == (c.changesMeanwhile ? second : first)) << "the saved file is not the server's";

    EXPECT_TRUE(proxy.hasCut());
    const QList<QByteArray> heads = proxy.requestHeads();
    const QList<QByteArray> answers = proxy.answerLines();
    ASSERT_EQ(heads.size(), 2) << "one cut, one more try";
    EXPECT_FALSE(heads[0].contains("Range:")) << heads[0].toStdString();
    EXPECT_TRUE(heads[1].contains("\r\nRange: bytes=")) << heads[1].toStdString();
    EXPECT_EQ(heads[1].startsWith("GET http://video.invalid/get_video?"), c.viaHttpProxy) << heads[1].toStdString();
    EXPECT_TRUE(heads[1].contains("\r\nIf-Range: \"")) << "nginx's ETag names the body: " << heads[1].toStdString();
    ASSERT_EQ(answers.size(), 2);
    EXPECT_TRUE(answers[1].startsWith(c.secondAnswer)) << answers[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cuts, NginxResume,
                         ::testing::Values(NginxCase {"theRestIsAskedFor", false, false, "HTTP/1.1 206"},
                                           NginxCase {"aChangedVideoComesBackWhole", true, false, "HTTP/1.1 200"},
                                           NginxCase {"theRestIsAskedForThroughTheHttpProxy", false, true,
                                                      "HTTP/1.1 206"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
