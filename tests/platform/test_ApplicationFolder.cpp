#include "platform/ApplicationFolder.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// HOME and XDG_CONFIG_HOME pointed at a folder of the test's own, restored afterwards; the layout
// put back to portable.
class UserFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        m_config = qgetenv("XDG_CONFIG_HOME");
        m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    }
    void TearDown() override
    {
        platform::setLayout(platform::Layout::Portable);
        qputenv("HOME", m_home);
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_config);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    // The desktop's record of the user's folders, as xdg-user-dirs-update writes it.
    void writeUserDirs(const QString &downloadLine)
    {
        ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/.config")));
        QFile file(home.path() + QStringLiteral("/.config/user-dirs.dirs"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
        file.write(downloadLine.toUtf8() + "\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
    }

    QTemporaryDir home;
    QByteArray m_home, m_config;
    bool m_hadConfig = false;
};

TEST_F(UserFolders, withoutTheDesktopsRecordTheFolderIsDownloadsInHome)
{
    EXPECT_EQ(platform::userDownloadFolder(), home.path() + QStringLiteral("/Downloads/Quendal/"));
}

struct RecordCase
{
    const char *line; // the XDG_DOWNLOAD_DIR line; $ROOT stands for the test's home
    const char *folder; // the expected folder below the home ("" when absolute, see `absolute`)
};

TEST_F(UserFolders, theDesktopsDownloadFolderIsTakenAsItNamesIt)
{
    const RecordCase cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9"
         "chargements\"",
         "/T\xc3\xa9l\xc3\xa9"
         "chargements/Quendal/"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched/\"", "/Fetched/Quendal/"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/With Blanks\"", "/With Blanks/Quendal/"},
        {"XDG_DOWNLOAD_DIR=\"$ROOT/elsewhere\"", "/elsewhere/Quendal/"},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.line);
        writeUserDirs(QString::fromUtf8(c.line).replace(QStringLiteral("$ROOT"), home.path()));
        EXPECT_EQ(platform::userDownloadFolder(), home.path() + QString::fromUtf8(c.folder));
    }
}

TEST_F(UserFolders, theLayoutChoosesTheDownloadFolder)
{
    writeUserDirs(QStringLiteral("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\""));
    TempAppFolder app;
    EXPECT_EQ(platform::layout(), platform::Layout::Portable);
    EXPECT_EQ(platform::downloadFolder(), app.path() + QStringLiteral("/Downloads/"));

    platform::setLayout(platform::Layout::Installed);
    EXPECT_EQ(platform::downloadFolder(), home.path() + QStringLiteral("/Fetched/Quendal/"));
    // The program's own folder stays where it is: the encoder is looked up there.
    EXPECT_EQ(platform::applicationFolder(), app.path());

    platform::setLayout(platform::Layout::Portable);
    EXPECT_EQ(platform::downloadFolder(), app.path() + QStringLiteral("/Downloads/"));
}

TEST(ApplicationFolder, isTheExecutablesFolderWithoutATrailingSeparatorUnlessPointedElsewhere)
{
    EXPECT_EQ(platform::applicationFolder(), QCoreApplication::applicationDirPath());
    platform::setApplicationFolder(QStringLiteral("/tmp/some/folder//"));
    EXPECT_EQ(platform::applicationFolder(), QStringLiteral("/tmp/some/folder"));
    EXPECT_EQ(platform::downloadFolder(), QStringLiteral("/tmp/some/folder/Downloads/"));
    platform::setApplicationFolder(QString());
    EXPECT_EQ(platform::applicationFolder(), QCoreApplication::applicationDirPath());
}

} // namespace
