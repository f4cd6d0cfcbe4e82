/*
 * Runs other X programs for tests. runHelper() waits for a short-lived command while still
 * processing Qt events. ClipboardOwner and OtherWindow keep a program running for the lifetime of
 * the object and kill it in their destructors.
 */
#include "support/DesktopPrograms.h"

#include <QTest>

std::optional<QByteArray> runHelper(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess helper;
    helper.start(program, arguments);
    if (!helper.waitForStarted(5000))
        return std::nullopt;
    // QTest::qWaitFor keeps the event loop turning while it waits, unlike
    // QProcess::waitForFinished.
    if (!QTest::qWaitFor([&] { return helper.state() == QProcess::NotRunning; }, timeoutMs)) {
        helper.kill();
        helper.waitForFinished(5000);
        return std::nullopt;
    }
    // A crash or a nonzero exit counts as failure just like a timeout; only a clean exit returns
    // the output, which may be empty.
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0)
        return std::nullopt;
    return helper.readAllStandardOutput();
}

bool xdotool(const QStringList &arguments)
{
    return runHelper(QStringLiteral("xdotool"), arguments).has_value();
}

bool activateWindow(const QString &windowId)
{
    return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), windowId});
}

ClipboardOwner::ClipboardOwner(const QString &text)
{
    // With -quiet, xclip stays in the foreground, so the QProcess tracks the process that serves
    // the selection.
    m_xclip.start(QStringLiteral("xclip"),
                  {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!m_xclip.waitForStarted(5000))
        return;
    m_xclip.write(text.toUtf8());
    // Closing stdin tells xclip the text is complete; it then takes the clipboard.
    m_xclip.closeWriteChannel();
}

ClipboardOwner::~ClipboardOwner()
{
    // Killed without waiting for a clean exit; the five-second wait only reaps it.
    m_xclip.kill();
    m_xclip.waitForFinished(5000);
}

OtherWindow::OtherWindow()
{
    m_program.start(QStringLiteral("xmessage"),
                    {QStringLiteral("-title"), QStringLiteral("quendal-test-other-window"),
                     QStringLiteral("another program")});
    if (!m_program.waitForStarted(5000))
        return;
    // The --sync search blocks until the exact title is visible, within runHelper's default
    // timeout.
    const std::optional<QByteArray> found =
        runHelper(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--name"), QStringLiteral("^quendal-test-other-window$")});
    // Only the first id is kept when several windows match; m_id stays empty when xmessage did not
    // start or the search failed.
    if (found && !found->trimmed().isEmpty())
        m_id = QString::fromLatin1(found->trimmed().split('\n').first());
}

OtherWindow::~OtherWindow()
{
    m_program.kill();
    m_program.waitForFinished(5000);
}
