/*
 * Creates a throw-away application folder, with a Downloads subfolder if asked, makes it the
 * program's application folder until destruction, and can copy an executable into it under the
 * encoder's name.
 */
#include "support/TempAppFolder.h"

#include "platform/ApplicationFolder.h"

#include <QDir>
#include <QFile>

TempAppFolder::TempAppFolder(Downloads downloads, const QString &nameTemplate)
    : m_dir(nameTemplate.isEmpty() ? QDir::tempPath() + QStringLiteral("/quendal-app-XXXXXX") : nameTemplate)
{
    if (downloads == Downloads::Create)
        QDir(m_dir.path()).mkdir(QStringLiteral("Downloads"));
    platform::setApplicationFolder(m_dir.path());
}

TempAppFolder::~TempAppFolder()
{
    platform::setApplicationFolder(QString());
}

bool TempAppFolder::installEncoder(const QString &executable) const
{
    const QString target = m_dir.path() + QStringLiteral("/cnvrtWin32.dll");
    // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
    QFile::remove(target);
    return QFile::copy(executable, target)
        && QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString builtApplicationFolder()
{
    return qEnvironmentVariable("QUENDAL_APP_DIR");
}
