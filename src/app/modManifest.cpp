/*
 * Starts the program: a command line that asks only for help, the version or that is malformed is
 * answered on the console without a window; otherwise it builds the application, applies any host
 * override, names the program and gives it its icons, prepares the download folder and shows the
 * centred main window before running the event loop. The command line is parsed twice, first from
 * the raw arguments before any application object exists, then from what is left once QApplication
 * has removed its own options. A download-folder problem is printed at once and shown in the
 * window once the loop runs.
 */
#include "app/modManifest.h"

#include "app/AppearanceSetup.h"
#include "app/AutomationHook.h"
#include "app/BuildConfig.h"
#include "app/DownloadFolderSetup.h"
#include "app/StartOptions.h"
#include "app/WindowPlacement.h"
#include "app/frmMain.h"
#include "platform/ApplicationFolder.h"
#include "retrieval/Resolver.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace modManifest {
namespace {

QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void print(std::FILE *stream, const QString &text)
{
    // The text goes out in the local 8-bit encoding with no newline added, so callers end their
    // own lines.
    std::fputs(text.toLocal8Bit().constData(), stream);
}

QString downloadsDescription()
{
    if (platform::layout() == platform::Layout::Installed)
        return platform::userDownloadFolder();
    return QStringLiteral("the \"Downloads\" folder beside the program");
}

// The answer to a command line that asks for no window; nullopt when the program is to run.
std::optional<int> answerWithoutWindow(const StartOptions::Parsed &options)
{
    switch (options.action) {
    case StartOptions::Parsed::Action::Help:
        print(stdout,
              StartOptions::helpText(downloadsDescription(), QLatin1String(BuildConfig::VideoServiceHost)));
        return 0;
    case StartOptions::Parsed::Action::Version:
        print(stdout, StartOptions::versionText());
        return 0;
    case StartOptions::Parsed::Action::Fail:
        print(stderr, StartOptions::failureText(options.error));
        // A refused command line exits with 2, apart from the 0 of help and version.
        return 2;
    case StartOptions::Parsed::Action::Run:
        break;
    }
    return std::nullopt;
}

} // namespace

int StartUp(int argc, char **argv)
{
    // Unknown options are skipped here because they may be Qt's own, which only the second parse,
    // after QApplication took them out, can refuse.
    if (const auto code =
            answerWithoutWindow(StartOptions::parse(argumentList(argc, argv), StartOptions::Unknown::Skip)))
        return *code;

    QApplication app(argc, argv);
    // Qt has taken its own options out; whatever is left must be ours.
    const StartOptions::Parsed options =
        StartOptions::parse(QApplication::arguments(), StartOptions::Unknown::Refuse);
    if (const auto code = answerWithoutWindow(options))
        return *code;
    // An empty host means none was given, and the built-in one stays.
    if (!options.videoServiceHost.isEmpty())
        Module1::setVideoServiceHost(options.videoServiceHost);

    QApplication::setApplicationName(QLatin1String(BuildConfig::ApplicationTitle));
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                            .arg(BuildConfig::VersionMajor)
                                            .arg(BuildConfig::VersionMinor)
                                            .arg(BuildConfig::VersionRevision));
    // The desktop entry's name, so the desktop can match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QLatin1String(BuildConfig::DesktopFileName));
    QIcon icon;
    for (const char *size : {"16", "24", "32"})
        icon.addFile(QStringLiteral(":/quendal/icon-%1.png").arg(QLatin1String(size)));
    QApplication::setWindowIcon(icon);
    applyAppearance(app);

    // An empty result means the folder is ready.
    const QString folderProblem = prepareDownloadFolder();

    frmMain window;
    window.setWindowIcon(icon);
    window.Form_Load();
    window.enableDesktopReports(QDBusConnection::sessionBus(), options.notifications);
    // The hook lives until StartUp returns, after the event loop has ended.
    const std::unique_ptr<AutomationHook> hook = startAutomationHookIfAsked(window);
    centreOnScreen(&window);
    window.show();
    if (!folderProblem.isEmpty()) {
        print(stderr, QStringLiteral("quendal: ") + folderProblem + QLatin1Char('\n'));
        // The zero-delay timer reports only once exec runs, after the window is shown; capturing
        // the window by reference holds because it outlives app.exec().
        QTimer::singleShot(0, &window,
                           [&window, folderProblem] { reportDownloadFolderProblem(&window, folderProblem); });
    }
    return app.exec();
}

} // namespace modManifest
