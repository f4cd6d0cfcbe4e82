// "&Exit" ends the program at once, without the ordinary end's clean-up: what the program made for
// itself (the short-path aliases) must not be left behind.
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

TEST(ProgramEnd, endingAtOnceRemovesTheShortPathAliases)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quendal end-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("cnvrtWin32.dll"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QProcess program;
    program.start(QStringLiteral(QUENDAL_EXIT_PROCESS), {target});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString aliases = QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(aliases.isEmpty()) << "no alias was made";
    EXPECT_FALSE(QFileInfo::exists(aliases)) << aliases.toStdString() << " was left behind";
}

} // namespace
