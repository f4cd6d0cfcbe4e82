/*
 * Checks shortPath, which gives a path to an existing file or folder that holds no blank or tab.
 * It returns the path itself when the path has none, and otherwise an alias in a folder of the
 * user's own that refers to the same file. Aliases keep the file name with its blanks turned into
 * underscores, differ for files of the same name in different folders, are made once and are made
 * again if removed. Relative paths are resolved to absolute ones first. A missing target or an
 * empty path gives empty text.
 */
#include "platform/ShortPath.h"

#include "platform/QStringPrinting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// stat follows symbolic links and compares device and inode, so an alias matches its target
// whether it is a link or a second name. If either path cannot be found, the result is false.
bool sameFile(const QString &a, const QString &b)
{
    struct stat x
    {
    };
    struct stat y
    {
    };
    return ::stat(QFile::encodeName(a).constData(), &x) == 0
        && ::stat(QFile::encodeName(b).constData(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool holdsBlank(const QString &text)
{
    return text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('\t'));
}

class ShortPathTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Creates the folder with any missing parents and writes one byte; the file is closed when
    // QFile goes out of scope at return.
    QString makeFile(const QString &folder, const QString &name)
    {
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(ShortPathTest, ABlankFreePathIsItsOwnShortForm)
{
    const QString file = makeFile(m_dir.path() + QStringLiteral("/app"), QStringLiteral("cnvrtWin32.dll"));
    EXPECT_EQ(platform::shortPath(file), file);
    EXPECT_EQ(platform::shortPath(m_dir.path()), m_dir.path()); // folders have short forms too
}

TEST_F(ShortPathTest, NothingThereGivesEmptyText)
{
    EXPECT_EQ(platform::shortPath(m_dir.path() + QStringLiteral("/missing")), QString());
    // A missing target gives empty text even when its path has blanks and would otherwise need an
    // alias.
    EXPECT_EQ(platform::shortPath(m_dir.path() + QStringLiteral("/with blank/missing")), QString());
    EXPECT_EQ(platform::shortPath(QString()), QString());
}

TEST_F(ShortPathTest, APathWithBlanksGetsAPrivateBlankFreeAliasKeepingTheFileName)
{
    const QString file =
        makeFile(m_dir.path() + QStringLiteral("/my app\tfolder"), QStringLiteral("cnvrtWin32.dll"));
    const QString alias = platform::shortPath(file);
    ASSERT_FALSE(alias.isEmpty());
    EXPECT_FALSE(holdsBlank(alias)) << qPrintable(alias);
    EXPECT_EQ(QFileInfo(alias).fileName(), QStringLiteral("cnvrtWin32.dll"));
    EXPECT_TRUE(sameFile(alias, file));
    EXPECT_EQ(platform::shortPath(file), alias) << "the alias is made once";

    // lstat does not follow a symbolic link, so a link in the folder's place would fail S_ISDIR.
    // Mode 0700 and this user's uid keep other users from writing there.
    const QString folder = platform::shortPathAliasFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(alias.startsWith(folder + QLatin1Char('/')));
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "only this user may change the aliases";
    EXPECT_EQ(info.st_uid, ::getuid());
}

TEST_F(ShortPathTest, FilesOfTheSameNameInDifferentFoldersGetDifferentAliases)
{
    const QString first =
        makeFile(m_dir.path() + QStringLiteral("/one app"), QStringLiteral("cnvrtWin32.dll"));
    const QString second =
        makeFile(m_dir.path() + QStringLiteral("/two app"), QStringLiteral("cnvrtWin32.dll"));
    const QString a = platform::shortPath(first);
    const QString b = platform::shortPath(second);
    EXPECT_NE(a, b);
    EXPECT_TRUE(sameFile(a, first));
    EXPECT_TRUE(sameFile(b, second));
}

TEST_F(ShortPathTest, BlanksInTheFileNameItselfBecomeUnderscores)
{
    const QString file = makeFile(m_dir.path() + QStringLiteral("/plain"), QStringLiteral("my clip.flv"));
    const QString alias = platform::shortPath(file);
    // "my clip.flv" becomes "my_clip.flv", and the alias still refers to the same file.
    EXPECT_EQ(QFileInfo(alias).fileName(), QStringLiteral("my_clip.flv"));
    EXPECT_TRUE(sameFile(alias, file));
}

TEST_F(ShortPathTest, ARemovedAliasIsMadeAgain)
{
    const QString file =
        makeFile(m_dir.path() + QStringLiteral("/again app"), QStringLiteral("cnvrtWin32.dll"));
    const QString alias = platform::shortPath(file);
    // After the alias file is removed, a second call must still return a path that refers to the
    // same file.
    ASSERT_TRUE(QFile::remove(alias));
    const QString renewed = platform::shortPath(file);
    EXPECT_FALSE(renewed.isEmpty());
    EXPECT_TRUE(sameFile(renewed, file));
}

TEST_F(ShortPathTest, ARelativePathWithBlanksIsAliasedByItsAbsolutePath)
{
    const QString file =
        makeFile(m_dir.path() + QStringLiteral("/rel app"), QStringLiteral("cnvrtWin32.dll"));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const QString alias = platform::shortPath(QStringLiteral("rel app/cnvrtWin32.dll"));
    // The working directory is restored before any check, so that a failed expectation cannot
    // leave later tests running in m_dir.
    QDir::setCurrent(old);
    EXPECT_TRUE(sameFile(alias, file));
}

} // namespace
