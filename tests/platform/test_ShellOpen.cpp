#include "platform/ShellOpen.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A stand-in for the desktop's opener on PATH, which writes down what it was asked to open.
class FakeOpenerOnPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = qgetenv("PATH");
        platform::setShellOpener({});
    }
    void TearDown() override { qputenv("PATH", m_path); }

    void installOpener()
    {
        QFile script(bin.path() + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"${0%/*}/opened\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir bin;
    QByteArray m_path;
};

TEST_F(FakeOpenerOnPath, startsTheOpenerWithTheTargetAsOneArgumentAndReportsSuccess)
{
    installOpener();
    qputenv("PATH", bin.path().toLocal8Bit());
    const QString target = QStringLiteral("/tmp/a folder/with \"quotes\"; and $(no shell)/");
    EXPECT_GT(platform::shellOpen(target), 32);
    const QString record = bin.path() + QStringLiteral("/opened");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile(record).size() > 0; }, 10000));
    QFile opened(record);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(opened.readAll()), QStringLiteral("1\n") + target + QLatin1Char('\n'));
}

TEST_F(FakeOpenerOnPath, withoutAnOpenerTheCodeIsAnError)
{
    qputenv("PATH", bin.path().toLocal8Bit());
    EXPECT_LE(platform::shellOpen(QStringLiteral("http://127.0.0.1/")), 32);
}

TEST(ShellOpen, anInjectedOpenerTakesThePlaceOfTheDesktops)
{
    QStringList seen;
    platform::setShellOpener([&](const QString &target) {
        seen.append(target);
        return 33;
    });
    EXPECT_EQ(platform::shellOpen(QStringLiteral("x")), 33);
    platform::setShellOpener({});
    EXPECT_EQ(seen, QStringList {QStringLiteral("x")});
}

} // namespace
