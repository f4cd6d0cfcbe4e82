/*
 * Holds the layout and an optional folder override in function-local statics, and derives the
 * download folder from them: portable runs put it under the application folder, installed runs
 * under the user's download folder.
 */
#include "platform/ApplicationFolder.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace platform {
namespace {
QString &overrideFolder()
{
    static QString folder;
    return folder;
}

Layout &currentLayout()
{
    static Layout value = Layout::Portable;
    return value;
}

QString withoutTrailingSeparators(QString folder)
{
    // The size() > 1 test keeps a lone "/" as the root instead of chopping it to empty text;
    // "/a//" becomes "/a".
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}
} // namespace

Layout layout()
{
    return currentLayout();
}

void setLayout(Layout layout)
{
    currentLayout() = layout;
}

QString applicationFolder()
{
    return withoutTrailingSeparators(overrideFolder().isEmpty() ? QCoreApplication::applicationDirPath()
                                                                : overrideFolder());
}

void setApplicationFolder(const QString &folder)
{
    overrideFolder() = folder;
}

QString downloadFolder()
{
    if (currentLayout() == Layout::Installed)
        return userDownloadFolder();
    return applicationFolder() + QStringLiteral("/Downloads/");
}

QString userDownloadFolder()
{
    // Qt reads the desktop's user directories (user-dirs.dirs under $XDG_CONFIG_HOME) and falls
    // back to $HOME/Downloads, as the file manager does.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString folder = withoutTrailingSeparators(base);
    // A root base would give "//Quendal/", so "/" is turned into empty text first and the result
    // is "/Quendal/".
    return (folder == QLatin1String("/") ? QString() : folder) + QStringLiteral("/Quendal/");
}

} // namespace platform
