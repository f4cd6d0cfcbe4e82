/*
 * Tests making the download folder at start-up. In the installed layout, set in SetUp and returned
 * to Portable in TearDown, prepareDownloadFolder makes Downloads/Quendal under the test's HOME. It
 * returns an empty string on success, or a message naming the folder and the reason.
 * reportDownloadFolderProblem shows that message in a warning box, read back through MessageBox's
 * record of the last answered box. The portable layout leaves the Downloads folder beside the
 * program as it finds it.
 */
#include "app/DownloadFolderSetup.h"
#include "app/MessageBox.h"
#include "app/frmMain.h"
#include "platform/ApplicationFolder.h"
#include "platform/ShellOpen.h"
#include "support/TempAppFolder.h"
#include "support/TempHome.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <unistd.h>

namespace {

// An installed run with HOME in a folder of the test's own.
class InstalledStartUp : public ::testing::Test
{
protected:
    void SetUp() override { platform::setLayout(platform::Layout::Installed); }
    void TearDown() override
    {
        platform::setLayout(platform::Layout::Portable);
        // A box recorded here must not be seen by the next test.
        MessageBox::clearLastAnswered();
    }
    QString folder() const { return home.path() + QStringLiteral("/Downloads/Quendal"); }

    TempHome home;
};

TEST_F(InstalledStartUp, makesTheUsersQuendalFolderAndTheDownloadFolderAboveIt)
{
    // Calling twice checks that a folder already there is no problem.
    EXPECT_EQ(prepareDownloadFolder(), QString());
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    // A second start finds it there.
    EXPECT_EQ(prepareDownloadFolder(), QString());
    EXPECT_TRUE(QFileInfo(folder()).isDir());
}

TEST_F(InstalledStartUp, aFileInTheWayIsReportedWithTheFolderAndTheReason)
{
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Downloads")));
    // A plain file at the folder's path makes creating the folder fail; the message then gives the
    // folder with a trailing slash and the reason in parentheses.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString problem = prepareDownloadFolder();
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Quendal could not make its download folder\n") + folder()
                                   + QStringLiteral("/\n(")))
        << problem.toStdString();
    EXPECT_TRUE(problem.contains(QStringLiteral("Downloads will fail"))) << problem.toStdString();
    EXPECT_TRUE(QFileInfo(folder()).isFile()) << "the file in the way is left alone";
}

TEST_F(InstalledStartUp, aFolderTheUserMayNotWriteInIsReported)
{
    // Root ignores file permissions, so the refusal could not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write in any folder";
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Downloads")));
    // The owner may read and enter Downloads but not write in it, so Quendal's folder cannot be
    // made inside.
    ASSERT_TRUE(QFile::setPermissions(home.path() + QStringLiteral("/Downloads"),
                                      QFile::ReadOwner | QFile::ExeOwner));
    const QString problem = prepareDownloadFolder();
    // Write permission is given back before checking, so the temporary home can still be removed
    // when the expectation fails.
    QFile::setPermissions(home.path() + QStringLiteral("/Downloads"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(problem.contains(QStringLiteral("Permission denied"))) << problem.toStdString();
}

TEST_F(InstalledStartUp, theProblemIsShownInAWarningBox)
{
    // The answer is set beforehand, so the box does not wait for a user.
    MessageBox::setNextAnswer(QMessageBox::Ok);
    reportDownloadFolderProblem(nullptr, QStringLiteral("the text"));
    const auto shown = MessageBox::lastAnswered();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->title, QStringLiteral("Quendal"));
    EXPECT_EQ(shown->text, QStringLiteral("the text"));
    EXPECT_EQ(shown->icon, QMessageBox::Warning);
}

TEST_F(InstalledStartUp, openShowsTheUsersQuendalFolder)
{
    QStringList opened;
    platform::setShellOpener([&opened](const QString &target) {
        opened.append(target);
        return 42;
    });
    TempAppFolder app;
    frmMain window;
    window.Form_Load();
    // imgPlay starts disabled after Form_Load.
    window.imgPlay->setEnabled(true); // as after a finished download
    window.imgPlay->click();
    platform::setShellOpener({});
    // The folder is opened with a trailing slash.
    EXPECT_EQ(opened, QStringList {folder() + QLatin1Char('/')});
}

TEST(PortableStartUp, leavesTheDownloadsFolderBesideTheProgramAsItIs)
{
    // Omit gives a program folder with no Downloads folder; preparing returns no problem and
    // creates none.
    TempAppFolder app(TempAppFolder::Downloads::Omit);
    EXPECT_EQ(prepareDownloadFolder(), QString());
    EXPECT_FALSE(QFileInfo::exists(app.path() + QStringLiteral("/Downloads")));
}

} // namespace
