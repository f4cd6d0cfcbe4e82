#include "platform/ApplicationFolder.h"

#include <QCoreApplication>

namespace platform {
namespace {
QString &overrideFolder()
{
    static QString folder;
    return folder;
}
} // namespace

QString applicationFolder()
{
    QString folder = overrideFolder().isEmpty() ? QCoreApplication::applicationDirPath() : overrideFolder();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

void setApplicationFolder(const QString &folder)
{
    overrideFolder() = folder;
}

QString downloadFolder()
{
    return applicationFolder() + QStringLiteral("/Downloads/");
}

} // namespace platform
