/*
 * Checks where the platform layer puts downloads and the program's folder. When installed,
 * downloads go under the folder named in the desktops' record, in a temporary home. When portable,
 * they go under the program's own folder. The layout is global state, so the fixture puts it back
 * to portable after each test; otherwise later tests would start with whatever layout the last one
 * left.
 */
#include "platform/ApplicationFolder.h"
#include "support/TempAppFolder.h"
#include "support/TempHome.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

// The user's folders in a home of the test's own; the layout put back to portable afterwards.
class UserFolders : public ::testing::Test
{
protected:
    void TearDown() override { platform::setLayout(platform::Layout::Portable); }
    // ASSERT inside a helper only leaves the helper, so after a failed write the caller's own
    // expectation still runs.
    void writeUserDirs(const QString &downloadLine) { ASSERT_TRUE(home.recordDownloadFolder(downloadLine)); }

    TempHome home;
};

TEST_F(UserFolders, withoutTheDesktopsRecordTheFolderIsDownloadsInHome)
{
    // With no record written, the fallback is Downloads in the home plus the program's subfolder,
    // always ending in a separator.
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
        // $HOME in the record is expanded to the test's home, while $ROOT is replaced here by its
        // absolute path, so the last case checks that an absolute path is taken as it stands. The
        // Fetched/ case checks that a trailing separator in the record gives no doubled one.
        writeUserDirs(QString::fromUtf8(c.line).replace(QStringLiteral("$ROOT"), home.path()));
        EXPECT_EQ(platform::userDownloadFolder(), home.path() + QString::fromUtf8(c.folder));
    }
}

TEST_F(UserFolders, theLayoutChoosesTheDownloadFolder)
{
    writeUserDirs(QStringLiteral("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\""));
    TempAppFolder app;
    // Portable is what the fixture leaves behind, so the record only counts once the layout is
    // switched to installed.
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
    // Both trailing separators are dropped, and the download folder follows the folder that was
    // set; setting an empty string goes back to the executable's folder.
    platform::setApplicationFolder(QStringLiteral("/tmp/some/folder//"));
    EXPECT_EQ(platform::applicationFolder(), QStringLiteral("/tmp/some/folder"));
    EXPECT_EQ(platform::downloadFolder(), QStringLiteral("/tmp/some/folder/Downloads/"));
    platform::setApplicationFolder(QString());
    EXPECT_EQ(platform::applicationFolder(), QCoreApplication::applicationDirPath());
}

} // namespace
