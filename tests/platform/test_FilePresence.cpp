/*
 * Checks which kinds of entries platform::isPresentFile counts as present. Every kind is made in a
 * fresh temporary folder: plain and hidden files, an empty file, a folder, links to a file, to a
 * folder and to nothing, and a named pipe. An empty path and a device file are checked as well. A
 * link counts when it leads to a regular file, and name and size make no difference.
 */
#include "platform/FilePresence.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

class FilePresenceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString at(const char *name) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(name); }
    void makeFile(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QTemporaryDir m_dir;
};

TEST_F(FilePresenceTest, OnlyRegularFilesArePresent)
{
    makeFile(at("cnvrtWin32.dll"));
    makeFile(at(".hidden"));
    makeFile(at("empty"));
    // The file is written with one byte and then cut to zero, so that its size is the only thing
    // that differs.
    QFile::resize(at("empty"), 0);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.dll")));
    ASSERT_TRUE(QFile::link(at("cnvrtWin32.dll"), at("link")));
    ASSERT_TRUE(QFile::link(at("gone"), at("dangling")));
    ASSERT_TRUE(QFile::link(at("folder.dll"), at("folder-link")));
    // mkfifo returns 0 on success; mode 0600 lets only this user open the pipe.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);

    const struct
    {
        QString path;
        bool present;
    } cases[] = {
        {at("cnvrtWin32.dll"), true},
        {at(".hidden"), true},
        {at("empty"), true},
        {at("link"), true},
        {at("missing"), false},
        {at("folder.dll"), false},
        {at("dangling"), false},
        {at("folder-link"), false},
        {at("fifo"), false},
        {QString(), false},
        {QStringLiteral("/dev/null"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::isPresentFile(c.path), c.present) << qPrintable(c.path);
}

} // namespace
