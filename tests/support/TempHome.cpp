/*
 * Points HOME and XDG_CONFIG_HOME at a temporary folder while the object lives; the destructor
 * puts back the saved values and unsets XDG_CONFIG_HOME if it was unset at construction.
 */
#include "support/TempHome.h"

#include <QDir>
#include <QFile>

TempHome::TempHome()
    : m_home(qgetenv("HOME"))
    , m_config(qgetenv("XDG_CONFIG_HOME"))
    , m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    qputenv("HOME", m_dir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/.config")).toLocal8Bit());
}

TempHome::~TempHome()
{
    qputenv("HOME", m_home);
    if (m_hadConfig)
        qputenv("XDG_CONFIG_HOME", m_config);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

bool TempHome::recordDownloadFolder(const QString &downloadLine) const
{
    if (!QDir().mkpath(m_dir.path() + QStringLiteral("/.config")))
        return false;
    QFile file(m_dir.path() + QStringLiteral("/.config/user-dirs.dirs"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    file.write(downloadLine.toUtf8() + "\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
    return true;
}
