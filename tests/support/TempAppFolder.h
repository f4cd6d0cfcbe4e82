#pragma once

#include <QString>
#include <QTemporaryDir>

// A throw-away application folder (with its Downloads folder unless told otherwise) that the
// program's parts use while it lives.
class TempAppFolder
{
public:
    enum class Downloads { Create, Omit };
    explicit TempAppFolder(Downloads downloads = Downloads::Create, const QString &nameTemplate = QString());
    ~TempAppFolder();
    TempAppFolder(const TempAppFolder &) = delete;
    TempAppFolder &operator=(const TempAppFolder &) = delete;

    QString path() const { return m_dir.path(); }
    QString downloads() const { return m_dir.path() + QStringLiteral("/Downloads/"); }
    // Copies the real encoder of the build (or any executable) in as cnvrtWin32.dll.
    bool installEncoder(const QString &executable) const;

private:
    QTemporaryDir m_dir;
};

// The build's application folder (where quendal, cnvrtWin32.dll and quendal-videoservice lie).
QString builtApplicationFolder();
