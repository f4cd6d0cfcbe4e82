#pragma once

// A small file system of a test's own, to see what a full disk does: a tmpfs of a given size,
// mounted on a temporary folder. The mount is made in a mount namespace of the test program's own,
// so no other program sees it, and it goes with the program even should it crash; it is unmounted
// when the object goes. Mounting needs root (CAP_SYS_ADMIN): elsewhere it is not made, and
// whyNot() says why, for the test to skip.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

class SmallFileSystem
{
public:
    explicit SmallFileSystem(qint64 bytes)
    {
        if (!m_dir.isValid()) {
            m_whyNot = QStringLiteral("no temporary folder to mount on");
            return;
        }
        if (!privateMountNamespace())
            return;
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData())
            != 0) {
            m_whyNot = QStringLiteral("mounting a tmpfs is not permitted here: ")
                + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isMounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }
    QString path() const { return m_dir.path(); }

private:
    // Once per program: later mounts in it are seen by this program and its children only.
    bool privateMountNamespace()
    {
        static const QString failure = [] {
            if (::unshare(CLONE_NEWNS) != 0)
                return QStringLiteral("a mount namespace of the test's own is not permitted here (it needs "
                                      "root): ")
                    + QString::fromLocal8Bit(std::strerror(errno));
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return QStringLiteral("the mounts cannot be made private: ")
                    + QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }();
        m_whyNot = failure;
        return failure.isEmpty();
    }

    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_whyNot;
};
