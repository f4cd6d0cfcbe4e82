/*
 * stat follows symbolic links, so a link counts by its target and a dangling one fails.
 */
#include "platform/FilePresence.h"

#include <QFile>

#include <sys/stat.h>

namespace platform {

bool isPresentFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace platform
