#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// HOME and XDG_CONFIG_HOME of this process pointed at a throw-away folder while it lives (the
// user's folders are looked up there), put back afterwards.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return m_dir.path(); }
    // Writes the desktop's record of the user's folders (~/.config/user-dirs.dirs, as
    // xdg-user-dirs-update does) with this XDG_DOWNLOAD_DIR line among others.
    bool recordDownloadFolder(const QString &downloadLine) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_home;
    QByteArray m_config;
    bool m_hadConfig = false;
};
