/*
 * Connects the main window to a driver that reads and writes lines. The constructor records each
 * watched text, and then the Text1 and Combo1 signals and a 10 ms timer all run
 * reportChangedTexts, which writes a text line for each value that differs from the recorded one.
 * An event filter on the whole application reports top-level windows being shown or hidden, and
 * queues announce on the main window's first expose. Commands arrive on standard input only after
 * listenOnStandardInput has run: readStandardInput cuts them into lines for handleCommand. Every
 * outgoing line goes through the Writer, and texts inside it pass through escaped so that a value
 * never breaks a line.
 */
#include "app/AutomationHook.h"

#include "app/frmMain.h"
#include "platform/Descriptor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The texts a driver follows, in the order they are compared.
struct WatchedText
{
    const char *name;
    // Reads the current value from the window. The entries are captureless lambdas, so they
    // convert to this plain function pointer.
    QString (*read)(const frmMain &window);
};

// m_lastTexts keeps one entry for each element, at the same index, and announce and
// reportChangedTexts index both arrays together, so an entry added here is followed automatically.
const WatchedText WatchedTexts[] = {
    {"Label4", [](const frmMain &w) { return w.Label4->text(); }},
    {"Label7", [](const frmMain &w) { return w.Label7->text(); }},
    {"Text1", [](const frmMain &w) { return w.Text1->text(); }},
    {"Combo1", [](const frmMain &w) { return w.Combo1->currentText(); }},
};

// The widgets a driver may point at, announced with their places.
const char *const AnnouncedWidgets[] = {"Text1",   "Combo1",   "btnDownload", "Command4",
                                        "imgPlay", "Command3", "Command1"};

// A label has no signal for a new text: the texts are compared whenever the event loop runs (at
// least this often). What is set and replaced again before the event loop runs is never painted
// either, so the reports follow what the window shows.
constexpr int PollMilliseconds = 10;

// Falls back to the class name, so a message box with no object name is reported as QMessageBox.
QString windowName(const QWidget *window)
{
    return window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                          : window->objectName();
}

} // namespace

AutomationHook::AutomationHook(frmMain &window, Writer writer)
    : m_window(window)
    , m_write(std::move(writer))
{
    // Seeds the record, so no text line is written until a value really differs from it. announce
    // writes whatever is recorded at the time it runs.
    for (const WatchedText &watched : WatchedTexts)
        m_lastTexts.append(watched.read(m_window));
    // The edit and the combo box have change signals and report at once; the labels rely on the
    // timer below.
    connect(m_window.Text1, &QLineEdit::textChanged, this, &AutomationHook::reportChangedTexts);
    connect(m_window.Combo1, &QComboBox::currentTextChanged, this, &AutomationHook::reportChangedTexts);
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &AutomationHook::reportChangedTexts);
    poll->start(PollMilliseconds);
    // An application-wide filter sees Show and Hide for every top-level window, including message
    // boxes the main window opens. The destructor removes it.
    qApp->installEventFilter(this);
}

AutomationHook::~AutomationHook()
{
    qApp->removeEventFilter(this);
}

void AutomationHook::announce()
{
    for (const char *name : AnnouncedWidgets) {
        // A name the window doesn't have is skipped and produces no line.
        const QWidget *widget = m_window.findChild<QWidget *>(QLatin1String(name));
        if (!widget)
            continue;
        // mapTo adds up the offsets of the parents: a button at (10, 5) inside a group box at (20,
        // 40) is reported at 30 45.
        const QRect place(widget->mapTo(&m_window, QPoint(0, 0)), widget->size());
        m_write(QStringLiteral("widget %1 %2 %3 %4 %5")
                    .arg(QLatin1String(name))
                    .arg(place.x())
                    .arg(place.y())
                    .arg(place.width())
                    .arg(place.height()));
    }
    // Writes the recorded values rather than reading them again, so the next reportChangedTexts
    // compares against exactly what the driver was told. The ready line comes last.
    for (qsizetype i = 0; i < m_lastTexts.size(); ++i)
        m_write(QStringLiteral("text %1 %2")
                    .arg(QLatin1String(WatchedTexts[i].name), escaped(m_lastTexts.at(i))));
    m_write(QStringLiteral("ready"));
}

void AutomationHook::reportChangedTexts()
{
    // Updates the record before writing, so a value seen by both a signal and the timer is written
    // only once.
    for (qsizetype i = 0; i < m_lastTexts.size(); ++i) {
        const QString text = WatchedTexts[i].read(m_window);
        if (text == m_lastTexts.at(i))
            continue;
        m_lastTexts[i] = text;
        m_write(QStringLiteral("text %1 %2").arg(QLatin1String(WatchedTexts[i].name), escaped(text)));
    }
}

void AutomationHook::handleCommand(const QString &line)
{
    // Splits at the first space: "select Combo1 some item" gives the command "select" and the rest
    // "Combo1 some item". A line with no space gives an empty rest.
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (command == QLatin1String("clipboard")) {
        QGuiApplication::clipboard()->setText(unescaped(rest));
    } else if (command == QLatin1String("repaint")) {
        m_window.repaint();
    } else if (command == QLatin1String("click")) {
        // findChild searches all descendants by object name and takes the first match.
        QAbstractButton *button = m_window.findChild<QAbstractButton *>(rest);
        if (!button)
            return fail(QStringLiteral("no button %1").arg(rest));
        if (!button->isEnabled())
            return fail(QStringLiteral("%1 is disabled").arg(rest));
        // Clicked from the event loop, as a user's click would be: "Download!" runs its whole
        // download inside the click, and further commands must still be read meanwhile.
        QTimer::singleShot(0, button, &QAbstractButton::click);
    } else if (command == QLatin1String("select")) {
        const QString name = rest.section(QLatin1Char(' '), 0, 0);
        // Everything after the list name is the item, so an item may contain spaces. Escapes let
        // it contain line breaks as well.
        const QString item = unescaped(rest.section(QLatin1Char(' '), 1));
        QComboBox *list = m_window.findChild<QComboBox *>(name);
        if (!list)
            return fail(QStringLiteral("no list %1").arg(name));
        // The match must be exact and case-sensitive. On failure nothing is changed and only an
        // error line is written.
        const int index = list->findText(item, Qt::MatchExactly);
        if (index < 0)
            return fail(QStringLiteral("%1 has no item %2").arg(name, escaped(item)));
        list->setCurrentIndex(index);
    } else if (command == QLatin1String("close")) {
        // Deferred like a click, so the close happens after this command has returned to the event
        // loop.
        QTimer::singleShot(0, &m_window, &QWidget::close);
    } else if (!command.isEmpty()) {
        // An empty line is ignored without an error.
        fail(QStringLiteral("unknown command %1").arg(escaped(command)));
    }
}

void AutomationHook::listenOnStandardInput()
{
    // F_GETFD returns -1 when descriptor 0 is not open.
    if (::fcntl(STDIN_FILENO, F_GETFD) == -1)
        return; // no standard input at all
    m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_input, &QSocketNotifier::activated, this, &AutomationHook::readStandardInput);
}

void AutomationHook::readStandardInput()
{
    char buffer[4096];
    // Takes at most 4096 bytes of whatever is available. got is false when the read fails.
    const posix::Result<std::size_t> got = posix::readSome(STDIN_FILENO, buffer, sizeof buffer);
    if (!got || *got == 0) {
        // Disabling the notifier stops further activations, so a closed input isn't polled in a
        // busy loop.
        m_input->setEnabled(false); // the driver is gone or sends nothing: no more commands
        return;
    }
    // Raw bytes are buffered, so a line, or a UTF-8 character, that is split across reads is
    // decoded only once its newline has arrived.
    m_pending.append(buffer, qsizetype(*got));
    // Handles every complete line. With "repaint\nclick Com" buffered, repaint runs and "click
    // Com" waits for the next read.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        // The line and its newline are dropped before handling, so the next indexOf finds the
        // following line.
        m_pending.remove(0, end + 1);
        handleCommand(line);
    }
}

void AutomationHook::fail(const QString &what)
{
    m_write(QStringLiteral("error ") + what);
}

bool AutomationHook::eventFilter(QObject *watched, QEvent *event)
{
    // m_announced limits this to the first expose of the main window's native window. Later
    // exposes fall through and are ignored below, because they are neither Show nor Hide.
    if (event->type() == QEvent::Expose && !m_announced && watched == m_window.windowHandle()
        && m_window.windowHandle()->isExposed()) {
        // After this expose has been handled, so the window has painted itself once.
        m_announced = true;
        QTimer::singleShot(0, this, &AutomationHook::announce);
        return false;
    }
    if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Show and Hide of child widgets also reach this filter; only top-level windows are reported.
    if (!widget || !widget->isWindow())
        return false;
    if (event->type() == QEvent::Hide) {
        m_write(QStringLiteral("hidden ") + windowName(widget));
        return false;
    }
    m_write(QStringLiteral("shown %1 %2").arg(windowName(widget), escaped(widget->windowTitle())));
    // For a message box, its text follows its shown line.
    if (const auto *box = qobject_cast<QMessageBox *>(widget))
        m_write(QStringLiteral("message ") + escaped(box->text()));
    // Events are never consumed, so the application behaves as it would without the hook.
    return false;
}

// Backslash is doubled, so that the two characters backslash and n become \\n while a real line
// feed becomes \n, and unescaped can tell the two apart.
QString AutomationHook::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else
            out += c;
    }
    return out;
}

QString AutomationHook::unescaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(++i);
        out += next == QLatin1Char('r') ? QChar(u'\r') : next == QLatin1Char('n') ? QChar(u'\n') : next;
    }
    return out;
}

std::unique_ptr<AutomationHook> startAutomationHookIfAsked(frmMain &window)
{
    // An unset or empty variable gives null, and no hook exists.
    if (qEnvironmentVariableIsEmpty("QUENDAL_AUTOMATION"))
        return nullptr;
    auto hook = std::make_unique<AutomationHook>(window, [](const QString &line) {
        // One newline per line, and a flush after each, so the driver sees every report at once,
        // even when stdout is a pipe.
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    });
    hook->listenOnStandardInput();
    return hook;
}
