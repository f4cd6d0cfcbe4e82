/*
 * Gives a path that can stand unquoted at the head of a command line. The result is empty when
 * stat fails, the path itself when it holds no space or tab, and otherwise a symbolic link to the
 * path's absolute form. One function-static AliasFolder makes its private root with mkdtemp when
 * an alias is first needed. It puts each alias in its own numbered subfolder and caches the
 * aliases by target. Its destructor removes them all when the program ends.
 */
#include "platform/ShortPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool holdsBlank(const QString &text)
{
    return text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('\t'));
}

bool usableBase(const QString &folder)
{
    // The alias path is built on this base, so the base must be absolute, blank-free and an
    // existing folder.
    return !folder.isEmpty() && QDir::isAbsolutePath(folder) && !holdsBlank(folder)
        && QFileInfo(folder).isDir();
}

// The aliases made by this process; removed again when the program ends.
class AliasFolder
{
public:
    ~AliasFolder() { removeAll(); }

    void removeAll()
    {
        for (const QString &alias : std::as_const(m_aliases)) {
            ::unlink(QFile::encodeName(alias).constData());
            ::rmdir(QFile::encodeName(QFileInfo(alias).path()).constData());
        }
        m_aliases.clear();
        if (!m_root.isEmpty())
            ::rmdir(QFile::encodeName(m_root).constData());
        // With the root cleared, the next aliasFor call makes a fresh private folder.
        m_root.clear();
    }

    QString root() const { return m_root; }

    QString aliasFor(const QString &target)
    {
        const auto known = m_aliases.constFind(target);
        // A cached alias is reused only while it still links to target; otherwise a new one is
        // made, and the old one is removed below.
        if (known != m_aliases.constEnd() && pointsAt(*known, target))
            return *known;
        if (!ensureRoot())
            return QString();
        QString name = QFileInfo(target).fileName();
        name.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('\t'), QLatin1Char('_'));
        // A numbered subfolder per alias keeps equal final names apart: the targets "/a b/run" and
        // "/c d/run" get ROOT/1/run and ROOT/2/run.
        const QString folder = m_root + QLatin1Char('/') + QString::number(++m_count);
        const QString alias = folder + QLatin1Char('/') + name;
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
            return QString();
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(alias).constData()) != 0) {
            ::rmdir(QFile::encodeName(folder).constData());
            return QString();
        }
        if (known != m_aliases.constEnd()) { // a stale alias: replace it
            ::unlink(QFile::encodeName(*known).constData());
            ::rmdir(QFile::encodeName(QFileInfo(*known).path()).constData());
        }
        m_aliases.insert(target, alias);
        return alias;
    }

private:
    static bool pointsAt(const QString &alias, const QString &target)
    {
        const QByteArray link = QFile::encodeName(alias);
        const QByteArray wanted = QFile::encodeName(target);
        // The buffer is one byte longer than the target. A longer link fills it, so n exceeds
        // wanted.size() and a mere prefix never matches. An n of -1 fails the test too.
        QByteArray buffer(wanted.size() + 1, '\0');
        const ssize_t n = ::readlink(link.constData(), buffer.data(), buffer.size());
        return n == wanted.size() && buffer.left(n) == wanted;
    }

    bool ensureRoot()
    {
        if (!m_root.isEmpty())
            return true;
        QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!usableBase(base))
            base = QDir::tempPath();
        if (!usableBase(base))
            base = QStringLiteral("/tmp");
        // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the folder's real
        // name.
        QByteArray pattern =
            QFile::encodeName(base) + "/quendal-" + QByteArray::number(::getuid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        m_root = QFile::decodeName(pattern);
        return true;
    }

    QString m_root;
    int m_count = 0;
    QHash<QString, QString> m_aliases; // target -> alias
};

AliasFolder &aliasFolder()
{
    static AliasFolder folder;
    return folder;
}

} // namespace

QString shortPath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    if (!holdsBlank(path))
        return path;
    return aliasFolder().aliasFor(QFileInfo(path).absoluteFilePath());
}

QString shortPathAliasFolder()
{
    return aliasFolder().root();
}

void removeShortPathAliases()
{
    aliasFolder().removeAll();
}

} // namespace platform
