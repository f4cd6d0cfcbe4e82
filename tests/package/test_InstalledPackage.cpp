/*
 * Unpacks the built Debian package once per test program into a temporary root, then checks it
 * both as files and as programs a user runs. run() starts a tool, waits for it and gathers its
 * exit code and output. UnpackedPackage owns the shared root and the unpack result, which every
 * fixture's SetUp asserts before a test body runs. PackageFiles checks each path the package lists
 * against a table of anchored patterns, each with its own check. UserSession gives each test a
 * private HOME, XDG folders and an offscreen display, and InstalledProgram drives the program
 * through its line-based automation hook.
 */
#include "support/SampleClip.h"
#include "support/VideoServiceProcess.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>

// The Debian package as a user gets it: scripts/package has packed the build (QUENDAL_PACKAGE
// names the file), the test unpacks it into a temporary root with dpkg-deb -x (nothing is
// installed into the system) and runs the programs there, with HOME and the user's download
// folder in a temporary folder of its own.

namespace {

QString packageFile()
{
    // The path comes only from the environment; when it is unset the empty result makes SetUp's
    // first assertion stop each test.
    return qEnvironmentVariable("QUENDAL_PACKAGE");
}

struct Finished
{
    // Stays -1 when the program timed out, could not start or crashed, so any comparison with 0
    // fails in those cases.
    int code = -1;
    QString out;
    QString err;
};

Finished run(const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished result;
    // Blocks for up to 60 seconds; waitForFinished also returns false when the program never
    // started, so a missing tool takes the same path as a hang.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // A killed program gets 5 more seconds to end; its output is dropped and the result keeps
        // code -1 and empty text.
        process.waitForFinished(5000);
        return result;
    }
    // A crash is turned into -1, so a program ended by a signal never passes as exit code 0.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The package unpacked once for all the tests of this program.
class UnpackedPackage : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Kept on the heap so the tree outlives each test until TearDownTestSuite; QTemporaryDir
        // replaces the XXXXXX with a unique part.
        root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/quendal-root-XXXXXX"));
        // The result is stored rather than asserted here, so each test reports a failed unpack
        // through its own SetUp.
        unpacked =
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), packageFile(), root->path()}).code == 0;
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir removes the whole unpacked tree.
        delete root;
        root = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(packageFile().isEmpty()) << "QUENDAL_PACKAGE names no package";
        ASSERT_TRUE(QFileInfo(packageFile()).isFile()) << packageFile().toStdString();
        ASSERT_TRUE(unpacked) << "dpkg-deb -x failed";
    }
    // Joins a package path, written without a leading slash, onto the root: "usr/bin/quendal"
    // becomes "<root>/usr/bin/quendal"; root is set only between SetUpTestSuite and
    // TearDownTestSuite.
    static QString at(const QString &path) { return root->path() + QLatin1Char('/') + path; }

    static QTemporaryDir *root;
    static bool unpacked;
};

QTemporaryDir *UnpackedPackage::root = nullptr;
bool UnpackedPackage::unpacked = false;

// ---------------------------------------------------------------------------------------------
// Every file where the desktop looks for it

struct FileRule
{
    // The test anchors the pattern, so it has to match the whole path, not just a part of it.
    const char *pattern; // the path in the package, without the leading "./"
    // Gets the match so a check can read its captured groups, such as an icon's size or an entry's
    // base name.
    std::function<QString(const QString &path, const QRegularExpressionMatch &match)> check; // "" when right
};

QString desktopEntryValue(const QString &file, const QString &key)
{
    // A desktop entry is read as an INI file; a missing key or group gives an empty string.
    QSettings entry(file, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    return entry.value(key).toString();
}

class PackageFiles : public UnpackedPackage
{
protected:
    QString executable(const QString &path) const
    {
        // QFileInfo follows links here, so a link to an executable ELF file passes as well.
        const QFileInfo info(at(path));
        if (!info.isFile() || !info.isExecutable())
            return QStringLiteral("is not an executable file");
        QFile file(at(path));
        // The first four bytes must be the ELF magic number; a shell script with the executable
        // bit is refused.
        if (!file.open(QIODevice::ReadOnly)
            || file.read(4)
                != QByteArray("\x7f"
                              "ELF"))
            return QStringLiteral("is not an ELF program");
        return QString();
    }

    std::vector<FileRule> rules() const
    {
        // The test needs each listed file to match exactly one pattern and each pattern to match
        // at least one file, so any file added to the package needs its own entry here.
        return {
            {"usr/bin/quendal",
             [this](const QString &path, const QRegularExpressionMatch &) -> QString {
                 // A relative link, so the program's real folder (where its encoder lies) is found
                 // through it, wherever the tree is.
                 const QFileInfo link(at(path));
                 if (!link.isSymLink())
                     return QStringLiteral("is not a link");
                 const std::string target =
                     std::filesystem::read_symlink(QFile::encodeName(at(path)).toStdString());
                 // The link text must be exactly this relative path; an absolute target would
                 // point outside the unpacked root to the system's own files.
                 if (target != "../lib/quendal/quendal")
                     return QStringLiteral("points at ") + QString::fromStdString(target);
                 // The link's target is checked as a program too, as well as under its own rule
                 // further down.
                 return executable(QStringLiteral("usr/lib/quendal/quendal"));
             }},
            {"usr/bin/quendal-videoservice",
             [this](const QString &path, const QRegularExpressionMatch &) { return executable(path); }},
            {"usr/lib/quendal/(quendal|cnvrtWin32\\.dll)",
             [this](const QString &path, const QRegularExpressionMatch &) { return executable(path); }},
            {"usr/share/applications/([^/]+)\\.desktop",
             [](const QString &path, const QRegularExpressionMatch &) -> QString {
                 const Finished validated = run(QStringLiteral("desktop-file-validate"), {at(path)});
                 if (validated.code != 0)
                     return QStringLiteral("fails desktop-file-validate: ") + validated.out + validated.err;
                 // Only the Exec line's first word is kept, so arguments such as "%U" are dropped
                 // before the lookup in usr/bin.
                 const QString exec =
                     desktopEntryValue(at(path), QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
                 if (!QFileInfo::exists(at(QStringLiteral("usr/bin/") + exec)))
                     return QStringLiteral("starts %1, which is not in usr/bin").arg(exec);
                 const QString icon = desktopEntryValue(at(path), QStringLiteral("Icon"));
                 // The icon name must exist both as the 48x48 PNG and as the scalable SVG.
                 if (!QFileInfo::exists(
                         at(QStringLiteral("usr/share/icons/hicolor/48x48/apps/%1.png").arg(icon)))
                     || !QFileInfo::exists(
                         at(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(icon))))
                     return QStringLiteral("names the icon %1, which is not in the hicolor theme").arg(icon);
                 return QString();
             }},
            {"usr/share/icons/hicolor/(\\d+)x(\\d+)/apps/quendal\\.png",
             [](const QString &path, const QRegularExpressionMatch &match) -> QString {
                 const QImage image(at(path));
                 // The folder's name gives the size the picture must have:
                 // "usr/share/icons/hicolor/32x32/apps/quendal.png" must be 32 by 32 pixels.
                 const QSize folder(match.captured(1).toInt(), match.captured(2).toInt());
                 if (image.isNull())
                     return QStringLiteral("is not a picture");
                 if (image.size() != folder)
                     return QStringLiteral("is %1x%2").arg(image.width()).arg(image.height());
                 return QString();
             }},
            {"usr/share/icons/hicolor/scalable/apps/quendal\\.svg",
             [](const QString &path, const QRegularExpressionMatch &) -> QString {
                 QFile file(at(path));
                 // Only the text "<svg" is looked for; the drawing itself is not parsed.
                 return file.open(QIODevice::ReadOnly) && file.readAll().contains("<svg")
                     ? QString()
                     : QStringLiteral("is no drawing");
             }},
            {"usr/share/metainfo/([^/]+)\\.metainfo\\.xml",
             [](const QString &path, const QRegularExpressionMatch &match) -> QString {
                 const Finished validated =
                     run(QStringLiteral("appstreamcli"),
                         {QStringLiteral("validate"), QStringLiteral("--no-net"), at(path)});
                 if (validated.code != 0)
                     return QStringLiteral("fails appstreamcli validate: ") + validated.out + validated.err;
                 QFile file(at(path));
                 file.open(QIODevice::ReadOnly);
                 const QString text = QString::fromUtf8(file.readAll());
                 const QString launchable =
                     QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>")
                         .arg(match.captured(1));
                 if (!text.contains(launchable))
                     return QStringLiteral("does not launch %1.desktop").arg(match.captured(1));
                 if (!QFileInfo::exists(
                         at(QStringLiteral("usr/share/applications/%1.desktop").arg(match.captured(1)))))
                     return QStringLiteral("launches a desktop entry the package does not hold");
                 return QString();
             }},
            {"usr/share/man/man1/(quendal|quendal-videoservice)\\.1\\.gz",
             [](const QString &path, const QRegularExpressionMatch &match) -> QString {
                 if (!QFileInfo::exists(at(QStringLiteral("usr/bin/") + match.captured(1))))
                     return QStringLiteral("describes a program that is not in usr/bin");
                 // gzip -t tests the compressed data without writing anything.
                 const Finished tested = run(QStringLiteral("gzip"), {QStringLiteral("-t"), at(path)});
                 return tested.code == 0 ? QString() : QStringLiteral("is not gzip: ") + tested.err;
             }},
            {"usr/share/doc/quendal/(copyright|changelog\\.gz)",
             [](const QString &path, const QRegularExpressionMatch &) -> QString {
                 return QFileInfo(at(path)).size() > 0 ? QString() : QStringLiteral("is empty");
             }},
        };
    }
};

TEST_F(PackageFiles, everyFileTheyListIsWhereTheDesktopLooksForItAndNothingIsMissing)
{
    // dpkg-deb -c prints a listing like tar's: the permissions first, the path after " ./", and a
    // link's target after " -> ".
    const Finished contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), packageFile()});
    ASSERT_EQ(contents.code, 0) << contents.err.toStdString();
    QStringList files;
    for (const QString &line : contents.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Folder lines have "d" in the first permission column.
        if (line.startsWith(QLatin1Char('d')))
            continue; // folders
        // A line ending in "./usr/bin/quendal -> ../lib/quendal/quendal" yields "usr/bin/quendal".
        QString path = line.section(QLatin1String(" ./"), 1).section(QLatin1String(" -> "), 0, 0);
        files.append(path);
    }
    ASSERT_FALSE(files.isEmpty()) << contents.out.toStdString();

    const std::vector<FileRule> table = rules();
    std::vector<int> used(table.size(), 0);
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        int matched = 0;
        // Every pattern is tried even after one matches, so a file that two patterns cover shows
        // up as matched twice.
        for (std::size_t i = 0; i < table.size(); ++i) {
            const QRegularExpression pattern(
                QRegularExpression::anchoredPattern(QLatin1String(table[i].pattern)));
            const QRegularExpressionMatch match = pattern.match(file);
            if (!match.hasMatch())
                continue;
            ++matched;
            ++used[i];
            EXPECT_EQ(table[i].check(file, match), QString());
        }
        EXPECT_EQ(matched, 1) << "a file no rule expects";
    }
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_GT(used[i], 0) << "nothing in the package at " << table[i].pattern;

    // Every icon size the artwork has, and no folder for downloads beside the installed program.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        EXPECT_TRUE(
            files.contains(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/quendal.png").arg(size)))
            << size;
    // Any listed path that contains "Downloads" anywhere fails this check.
    EXPECT_EQ(files.filter(QStringLiteral("Downloads")), QStringList());
    // Exactly these two entries, so the package holds nothing else beside the program.
    EXPECT_EQ(QDir(at(QStringLiteral("usr/lib/quendal"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList {QStringLiteral("cnvrtWin32.dll"), QStringLiteral("quendal")}));
}

// The Debian release this suite runs on, as /etc/os-release numbers it ("12", "13").
QString debianRelease()
{
    QSettings osRelease(QStringLiteral("/etc/os-release"), QSettings::IniFormat);
    return osRelease.value(QStringLiteral("VERSION_ID")).toString();
}

TEST_F(UnpackedPackage, itsVersionAndFileNameSayWhichReleaseItIsFor)
{
    const QString release = debianRelease();
    ASSERT_FALSE(release.isEmpty()) << "/etc/os-release names no VERSION_ID";
    // A release of "12" gives the version "2.8.0+deb12", and on amd64 the file name
    // "quendal_2.8.0+deb12_amd64.deb".
    const QString version = QStringLiteral("2.8.0+deb%1").arg(release);
    const Finished architecture = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    ASSERT_EQ(architecture.code, 0) << architecture.err.toStdString();
    EXPECT_EQ(QFileInfo(packageFile()).fileName(),
              QStringLiteral("quendal_%1_%2.deb").arg(version, architecture.out.trimmed()));
    const Finished fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), packageFile(),
                                                             QStringLiteral("Package"), QStringLiteral("Version")});
    ASSERT_EQ(fields.code, 0) << fields.err.toStdString();
    // dpkg-deb -f prints each field asked for as a "Field: value" line, in the order the test
    // expects.
    EXPECT_EQ(fields.out, QStringLiteral("Package: quendal\nVersion: %1\n").arg(version));
}

TEST_F(UnpackedPackage, itsControlFieldsNameTheLibrariesItNeedsAndFfmpeg)
{
    const Finished fields = run(QStringLiteral("dpkg-deb"),
                                {QStringLiteral("-f"), packageFile(), QStringLiteral("Depends")});
    // Each name must stand as a whole item in the list: "libc6" matches "libc6 (>= 2.36)" or the
    // end of the list, but not "libc6-dev".
    ASSERT_EQ(fields.code, 0) << fields.err.toStdString();
    // Debian 13 renamed the libraries whose interface holds a time (the 64-bit time_t move): the
    // package names the release's own.
    for (const char *needed : {"ffmpeg", "libqt6widgets6(t64)?", "libqt6gui6(t64)?", "libqt6core6(t64)?",
                               "libcurl4(t64)?", "libc6"})
        EXPECT_TRUE(QRegularExpression(QStringLiteral("(^|, )%1( |,|$)").arg(QLatin1String(needed)))
                        .match(fields.out.trimmed())
                        .hasMatch())
            << needed << "\n"
            << fields.out.toStdString();
}

// ---------------------------------------------------------------------------------------------
// The installed program, run by a user

// A user's session: HOME (and the desktop's record of the user's folders) in a folder of the test's
// own, no display but the offscreen one.
class UserSession : public UnpackedPackage
{
protected:
    void SetUp() override
    {
        UnpackedPackage::SetUp();
        ASSERT_TRUE(QDir().mkpath(home()));
        // The environment starts empty and gets only these variables, so the user's real HOME,
        // display and settings never reach the program.
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // Temporary files go inside the session folder and are removed with it.
        environment.insert(QStringLiteral("TMPDIR"), session.path());
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // In a sanitizer build (tests/sanitizer/run-checked) the programs report where the test does.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                environment.insert(QLatin1String(name), qEnvironmentVariable(name));
        }
    }
    QString home() const { return session.path() + QStringLiteral("/home"); }
    // Writes the desktop's record of the user's folders; each call replaces the whole file, and a
    // value may hold "$HOME", which the program resolves (as the help check below shows).
    void recordDownloadFolder(const QString &value)
    {
        ASSERT_TRUE(QDir().mkpath(home() + QStringLiteral("/.config")));
        QFile file(home() + QStringLiteral("/.config/user-dirs.dirs"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("XDG_DOWNLOAD_DIR=\"" + value.toUtf8() + "\"\n");
    }
    QString quendal() const { return at(QStringLiteral("usr/bin/quendal")); }

    QTemporaryDir session;
    QTemporaryDir runtime;
    QProcessEnvironment environment;
};

TEST_F(UserSession, helpAndVersionAnswerWithoutAnyDisplayAndBadOptionsAreRefused)
{
    // Without QT_QPA_PLATFORM and with no DISPLAY, --version and --help must answer before any
    // window system is opened.
    QProcessEnvironment bare = environment;
    bare.remove(QStringLiteral("QT_QPA_PLATFORM"));
    recordDownloadFolder(QStringLiteral("$HOME/Fetched"));
    const Finished version = run(quendal(), {QStringLiteral("--version")}, bare);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, QStringLiteral("quendal 2.8.0\n"));
    const Finished help = run(quendal(), {QStringLiteral("--help")}, bare);
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: quendal [OPTION]...\n")))
        << help.out.toStdString();
    // The help names the download folder below the recorded place, but it must not create that
    // folder.
    EXPECT_TRUE(help.out.contains(home() + QStringLiteral("/Fetched/Quendal/"))) << help.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/Fetched"))) << "--help made a folder";

    const Finished bad = run(quendal(), {QStringLiteral("--no-such-option")}, environment);
    // An unknown option ends with exit code 2 and a message on standard error.
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("quendal: unknown option '--no-such-option'")))
        << bad.err.toStdString();
}

// The installed program, started as a user starts it, followed and pressed through its automation
// hook: one report a line on its standard output, one command a line on its standard input.
class InstalledProgram
{
public:
    InstalledProgram(const QString &program, const QStringList &arguments,
                     const QProcessEnvironment &environment)
    {
        QProcessEnvironment withHook = environment;
        // Setting QUENDAL_AUTOMATION to 1 turns on the hook; start() returns before the program is
        // running.
        withHook.insert(QStringLiteral("QUENDAL_AUTOMATION"), QStringLiteral("1"));
        m_process.setProcessEnvironment(withHook);
        m_process.start(program, arguments);
    }
    ~InstalledProgram()
    {
        // A failed assertion that leaves the test early still kills the program here, so no
        // process outlives the test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits for a report that matches pattern; true when one came within timeoutMs. A report that
    // matches giveUp ends the wait at once (false): an error on the status line will not turn into "Done!".
    bool waitFor(const QString &pattern, int timeoutMs,
                 const QString &giveUp = QStringLiteral("text Label4 Error:.*"))
    {
        // Anchored, so a pattern must match a whole report line: "ready" does not match "ready
        // now".
        const QRegularExpression expected(QRegularExpression::anchoredPattern(pattern));
        const QRegularExpression failed(QRegularExpression::anchoredPattern(giveUp));
        const QDeadlineTimer deadline(timeoutMs);
        while (true) {
            readReports();
            // All reports read so far are scanned again on each call, so a report seen by an
            // earlier wait still matches; this is why the zero-timeout waits below work.
            for (const QString &line : std::as_const(m_reports)) {
                if (expected.match(line).hasMatch())
                    return true;
                if (failed.match(line).hasMatch())
                    return false;
            }
            // Checked after the scan, so a timeout of 0 still searches the reports already read
            // once.
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            // Waits up to 100 ms for more output before scanning again.
            m_process.waitForReadyRead(100);
        }
    }
    void send(const QString &command) { m_process.write(command.toUtf8() + '\n'); }
    // Closes the window and waits for the program's end; its exit code, or -1.
    int close()
    {
        // Gives -1 when the program has not ended within 20 seconds or did not exit normally.
        send(QStringLiteral("close"));
        if (!m_process.waitForFinished(20000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QString reports()
    {
        readReports();
        return m_reports.join(QLatin1Char('\n'));
    }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    void readReports()
    {
        // An unfinished line stays in m_partial until its newline arrives, so a UTF-8 character
        // split across two reads is decoded whole.
        m_partial += m_process.readAllStandardOutput();
        for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n')) {
            m_reports.append(QString::fromUtf8(m_partial.left(end)));
            m_partial.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_reports;
};

struct FolderCase
{
    const char *record; // XDG_DOWNLOAD_DIR, or nullptr for no record
    const char *folder; // the Quendal folder expected below HOME
};

TEST_F(UserSession, startUpMakesTheQuendalFolderInTheUsersDownloadFolder)
{
    // The first case has no record, so the default Downloads folder is used; the second records a
    // folder whose name is given as UTF-8 bytes with non-ASCII characters.
    const FolderCase cases[] = {
        {nullptr, "/Downloads/Quendal"},
        {"$HOME/T\xc3\xa9l\xc3\xa9"
         "chargements",
         "/T\xc3\xa9l\xc3\xa9"
         "chargements/Quendal"},
    };
    for (const FolderCase &c : cases) {
        SCOPED_TRACE(c.folder);
        // HOME is emptied between cases so the folder from the first case cannot satisfy the
        // second.
        QDir(home()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home()));
        if (c.record)
            recordDownloadFolder(QString::fromUtf8(c.record));
        InstalledProgram program(quendal(), {}, environment);
        ASSERT_TRUE(program.waitFor(QStringLiteral("ready"), 20000))
            << program.reports().toStdString() << program.errors().toStdString();
        EXPECT_TRUE(QFileInfo(home() + QString::fromUtf8(c.folder)).isDir());
        EXPECT_TRUE(program.waitFor(QStringLiteral("text Label4 Status: Welcome!"), 1000));
        EXPECT_EQ(program.close(), 0);
    }
}

TEST_F(UserSession, aDownloadFolderThatCannotBeMadeIsToldAtStartUp)
{
    // A plain file at the recorded download path means the folder below it cannot be made.
    QFile blocker(home() + QStringLiteral("/blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    recordDownloadFolder(QStringLiteral("$HOME/blocked"));
    InstalledProgram program(quendal(), {}, environment);
    // The doubled backslashes in the pattern match a literal backslash followed by "n" in the
    // report; home() is escaped because it may hold characters that are special in a pattern.
    EXPECT_TRUE(program.waitFor(
        QStringLiteral("message Quendal could not make its download folder\\\\n%1/blocked/Quendal/\\\\n.*")
            .arg(QRegularExpression::escape(home())),
        20000))
        << program.reports().toStdString();
    EXPECT_TRUE(
        program.errors().contains(QStringLiteral("quendal: Quendal could not make its download folder")));
    // The file in the way is left as it was.
    EXPECT_TRUE(QFileInfo(home() + QStringLiteral("/blocked")).isFile());
}

TEST_F(UserSession, downloadsTheSampleAndConvertsItIntoTheUsersQuendalFolder)
{
    QTemporaryDir library;
    const QString clip = library.path() + QStringLiteral("/Sample clip.flv");
    ASSERT_TRUE(makeSampleClip(clip, 2));
    recordDownloadFolder(QStringLiteral("$HOME/Fetched"));

    // The packaged video service, on a free port of its own.
    const QByteArray builtFolder = qgetenv("QUENDAL_APP_DIR");
    // The variable points at the unpacked usr/bin only while the service is being built, then goes
    // back to its earlier value.
    qputenv("QUENDAL_APP_DIR", at(QStringLiteral("usr/bin")).toLocal8Bit());
    VideoServiceProcess service(library.path());
    qputenv("QUENDAL_APP_DIR", builtFolder);
    ASSERT_TRUE(service.isRunning());
    const QString watch = service.watchAddress(QStringLiteral("Sample clip.flv"));
    ASSERT_FALSE(watch.isEmpty());

    InstalledProgram program(quendal(), {QStringLiteral("--video-service-host=") + service.host()},
                             environment);
    ASSERT_TRUE(program.waitFor(QStringLiteral("ready"), 20000))
        << program.reports().toStdString() << program.errors().toStdString();
    const QString folder = home() + QStringLiteral("/Fetched/Quendal/");
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "made at start-up";

    program.send(QStringLiteral("select Combo1 MP3 Sound (MP3)"));
    program.send(QStringLiteral("clipboard ") + watch);
    program.send(QStringLiteral("repaint"));
    // The address is escaped because its dots and "?" are special in a pattern; the wait ends when
    // Text1 shows the address.
    ASSERT_TRUE(program.waitFor(QStringLiteral("text Text1 ") + QRegularExpression::escape(watch), 10000))
        << program.reports().toStdString();
    program.send(QStringLiteral("click btnDownload"));
    // Allows 120 seconds for download and conversion, but an error report on Label4 ends the wait
    // at once.
    ASSERT_TRUE(program.waitFor(QStringLiteral("text Label4 Done!"), 120000))
        << program.reports().toStdString() << program.errors().toStdString();
    // A timeout of 0: this report must already have arrived before "Done!".
    EXPECT_TRUE(program.waitFor(QStringLiteral("text Label4 File downloaded\\."), 0));
    EXPECT_TRUE(program.waitFor(QStringLiteral("shown frmConvert Converting\\.\\.\\."), 0));
    EXPECT_TRUE(program.waitFor(QStringLiteral("hidden frmConvert"), 10000));

    QFile original(clip);
    QFile saved(folder + QStringLiteral("Sample clip.flv"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly))
        << QDir(folder).entryList().join(QStringLiteral(", ")).toStdString();
    // The saved file must match the library's clip byte for byte.
    EXPECT_TRUE(saved.readAll() == original.readAll()) << "the saved file differs from the library's";
    EXPECT_EQ(probeFormat(folder + QStringLiteral("Sample clip.mp3")), QStringLiteral("mp3"));
    // Exactly these two files, so no partial file is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              (QStringList {QStringLiteral("Sample clip.flv"), QStringLiteral("Sample clip.mp3")}));
    // Nothing beside the installed program.
    EXPECT_EQ(QDir(at(QStringLiteral("usr/lib/quendal"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList {QStringLiteral("cnvrtWin32.dll"), QStringLiteral("quendal")}));
    EXPECT_EQ(program.close(), 0);
}

} // namespace
