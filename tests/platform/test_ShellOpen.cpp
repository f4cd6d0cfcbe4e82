/*
 * Checks shellOpen, which hands a target to the desktop's opener and returns a code above 32 when
 * the opener starts and 32 or below for an error, with reasons passed to an optional callback.
 * Most tests put a shell script named xdg-open on a PATH of their own. The script writes its
 * argument count and first argument to a file named opened beside itself, and it can run further
 * script lines after that. When an opener that started later fails, its reason arrives only after
 * the opener has ended and a posted event is handled. setShellOpener replaces the opener with a
 * function, and an empty function brings back the desktop's.
 */
#include "platform/ShellOpen.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A stand-in for the desktop's opener on PATH, which writes down what it was asked to open.
class FakeOpenerOnPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // PATH is saved here and restored in TearDown, because each test narrows PATH to the
        // fake's folder.
        m_path = qgetenv("PATH");
        // Clears any opener that an earlier test injected, so that shellOpen looks for xdg-open on
        // PATH.
        platform::setShellOpener({});
    }
    void TearDown() override { qputenv("PATH", m_path); }

    void installOpener(const QByteArray &andThen = QByteArray())
    {
        QFile script(bin.path() + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"${0%/*}/opened\"\n" + andThen);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Until every opener started has ended and been reaped.
    static bool openersEnded()
    {
        return QTest::qWaitFor([] { return qApp->findChildren<QProcess *>().isEmpty(); }, 10000);
    }

    QTemporaryDir bin;
    QByteArray m_path;
};

TEST_F(FakeOpenerOnPath, startsTheOpenerWithTheTargetAsOneArgumentAndReportsSuccess)
{
    installOpener();
    // PATH holds only the fake's folder, so no other xdg-open can be found.
    qputenv("PATH", bin.path().toLocal8Bit());
    // Blanks, quotes, a semicolon and $( ) would split the target or run something if a shell read
    // it. The record must show exactly one argument, equal to the target.
    const QString target = QStringLiteral("/tmp/a folder/with \"quotes\"; and $(no shell)/");
    EXPECT_GT(platform::shellOpen(target), 32);
    const QString record = bin.path() + QStringLiteral("/opened");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile(record).size() > 0; }, 10000));
    QFile opened(record);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(opened.readAll()), QStringLiteral("1\n") + target + QLatin1Char('\n'));
}

TEST_F(FakeOpenerOnPath, withoutAnOpenerTheCodeIsAnErrorAndTheReasonIsToldAtOnce)
{
    // Nothing is installed in bin, so the reason must already be in reasons when shellOpen
    // returns.
    qputenv("PATH", bin.path().toLocal8Bit());
    QStringList reasons;
    EXPECT_LE(platform::shellOpen(QStringLiteral("http://127.0.0.1/"),
                                  [&](const QString &reason) { reasons.append(reason); }),
              32);
    EXPECT_EQ(reasons, QStringList {QStringLiteral("the desktop has no opener (xdg-open is not installed)")});
}

// An opener that gives up says why once it has ended; one that opened says nothing.
TEST_F(FakeOpenerOnPath, anOpenerThatGivesUpIsHeardWithItsReason)
{
    struct Case
    {
        const char *what;
        QByteArray script;
        QStringList reasons;
    };
    // Exit status 3 with xdg-open's no-method message, status 4 and any other status each give
    // their own reason. For another status, only the last line of standard error is quoted, so
    // "first" is dropped.
    const Case cases[] = {
        {"no method", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
         {QStringLiteral("no program to open it is installed: xdg-open: no method available for opening '/x'")}},
        {"the program failed, silently", "exit 4\n", {QStringLiteral("the program that opens it failed")}},
        {"another status", "echo first >&2\necho last words >&2\nexit 9\n",
         {QStringLiteral("the desktop's opener failed (exit status 9): last words")}},
        {"opened", "exit 0\n", {}},
    };
    qputenv("PATH", bin.path().toLocal8Bit() + ":/usr/bin:/bin");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        installOpener(c.script);
        QStringList reasons;
        // The opener starts in every case, so the code is a success even when the opener later
        // fails; the failure comes only as a reason.
        EXPECT_GT(platform::shellOpen(QStringLiteral("/x"), [&](const QString &reason) { reasons.append(reason); }), 32);
        ASSERT_TRUE(openersEnded());
        QCoreApplication::processEvents(); // a report posted as the opener went
        EXPECT_EQ(reasons, c.reasons);
    }
}

// An injected opener's return value is passed through as it is. 33 counts as a success, and a
// return of 2 also makes shellOpen report that the desktop has no opener.
TEST(ShellOpen, anInjectedOpenerTakesThePlaceOfTheDesktops)
{
    QStringList seen;
    platform::setShellOpener([&](const QString &target) {
        seen.append(target);
        return 33;
    });
    EXPECT_EQ(platform::shellOpen(QStringLiteral("x")), 33);
    QStringList reasons;
    platform::setShellOpener([](const QString &) { return 2; });
    EXPECT_EQ(platform::shellOpen(QStringLiteral("y"), [&](const QString &reason) { reasons.append(reason); }), 2);
    platform::setShellOpener({});
    EXPECT_EQ(seen, QStringList {QStringLiteral("x")});
    EXPECT_EQ(reasons, QStringList {QStringLiteral("the desktop has no opener")});
}

} // namespace
