// The program as a screen reader meets it: the real program in a process of its own on a virtual X
// server, Qt's AT-SPI bridge, the AT-SPI registry and an accessibility bus of the test's own, and
// this process reading the tree and the events through libatspi, as Orca does. What it checks:
// the roles, names and states of the window's widgets, and the events one download with conversion
// sends (the status line's texts each once, never one per chunk).
//
// libatspi's headers come first: glib's headers use a name that Qt's headers define as a keyword.
#include <atspi/atspi.h>

#include "support/AccessibilityBus.h"
#include "support/SampleClip.h"
#include "support/TempAppFolder.h"
#include "support/VideoServiceProcess.h"
#include "support/Xvfb.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A reference to an accessible object of libatspi, released with it.
class Accessible
{
public:
    Accessible() = default;
    explicit Accessible(AtspiAccessible *adopted)
        : m_object(adopted)
    { }
    Accessible(const Accessible &other)
        : m_object(other.m_object ? static_cast<AtspiAccessible *>(g_object_ref(other.m_object)) : nullptr)
    { }
    Accessible &operator=(Accessible other)
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Accessible()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    explicit operator bool() const { return m_object != nullptr; }
    AtspiAccessible *get() const { return m_object; }

    AtspiRole role() const { return atspi_accessible_get_role(m_object, nullptr); }
    QString name() const { return take(atspi_accessible_get_name(m_object, nullptr)); }
    QString description() const { return take(atspi_accessible_get_description(m_object, nullptr)); }
    int childCount() const { return atspi_accessible_get_child_count(m_object, nullptr); }
    Accessible child(int index) const
    {
        return Accessible(atspi_accessible_get_child_at_index(m_object, index, nullptr));
    }
    bool has(AtspiStateType state) const
    {
        AtspiStateSet *states = atspi_accessible_get_state_set(m_object);
        const bool found = states && atspi_state_set_contains(states, state);
        if (states)
            g_object_unref(states);
        return found;
    }
    QRect extents() const
    {
        AtspiComponent *component = atspi_accessible_get_component_iface(m_object);
        if (!component)
            return QRect();
        AtspiRect *rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
        g_object_unref(component);
        if (!rect)
            return QRect();
        const QRect extents(rect->x, rect->y, rect->width, rect->height);
        g_free(rect);
        return extents;
    }
    // Does the action of that name (a button's "Press").
    bool act(const char *actionName) const
    {
        AtspiAction *action = atspi_accessible_get_action_iface(m_object);
        if (!action)
            return false;
        bool done = false;
        const int count = atspi_action_get_n_actions(action, nullptr);
        for (int i = 0; i < count && !done; ++i) {
            if (take(atspi_action_get_action_name(action, i, nullptr)) == QLatin1String(actionName))
                done = atspi_action_do_action(action, i, nullptr);
        }
        g_object_unref(action);
        return done;
    }
    // This object and everything below it (but below objects of the role `closed`).
    std::vector<Accessible> tree(AtspiRole closed = ATSPI_ROLE_INVALID) const
    {
        std::vector<Accessible> found {*this};
        if (closed != ATSPI_ROLE_INVALID && role() == closed)
            return found;
        for (int i = 0; i < childCount(); ++i) {
            const Accessible next = child(i);
            if (next) {
                const std::vector<Accessible> below = next.tree(closed);
                found.insert(found.end(), below.begin(), below.end());
            }
        }
        return found;
    }
    // The first object in the tree with this role (and this name, when one is given).
    Accessible find(AtspiRole wanted, const QString &wantedName = QString()) const
    {
        for (const Accessible &node : tree()) {
            if (node.role() == wanted && (wantedName.isNull() || node.name() == wantedName))
                return node;
        }
        return Accessible();
    }

    static QString take(gchar *text)
    {
        const QString taken = QString::fromUtf8(text);
        g_free(text);
        return taken;
    }

private:
    AtspiAccessible *m_object = nullptr;
};

struct Heard
{
    QString type;
    AtspiRole role;
    QString sourceName; // the source's name when the event came in
    QString said;       // what an announcement says
    AtspiAccessible *source;
};

// Listens to the events a screen reader presents while it lives.
class Listener
{
public:
    Listener()
        : m_listener(atspi_event_listener_new(&Listener::heard, this, nullptr))
    {
        for (const char *type : {"object:property-change:accessible-name", "object:announcement",
                                 "object:state-changed:focused"})
            atspi_event_listener_register(m_listener, type, nullptr);
    }
    ~Listener()
    {
        for (const char *type : {"object:property-change:accessible-name", "object:announcement",
                                 "object:state-changed:focused"})
            atspi_event_listener_deregister(m_listener, type, nullptr);
        g_object_unref(m_listener);
        for (const Heard &event : m_heard)
            g_object_unref(event.source);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    const std::vector<Heard> &events() const { return m_heard; }

    std::vector<Heard> of(const QString &type, AtspiRole role) const
    {
        std::vector<Heard> found;
        for (const Heard &event : m_heard) {
            if (event.type == type && event.role == role)
                found.push_back(event);
        }
        return found;
    }

private:
    static void heard(AtspiEvent *event, void *self)
    {
        Heard entry {QString::fromUtf8(event->type), atspi_accessible_get_role(event->source, nullptr),
                     Accessible::take(atspi_accessible_get_name(event->source, nullptr)), QString(),
                     static_cast<AtspiAccessible *>(g_object_ref(event->source))};
        if (G_VALUE_HOLDS_STRING(&event->any_data))
            entry.said = QString::fromUtf8(g_value_get_string(&event->any_data));
        static_cast<Listener *>(self)->m_heard.push_back(entry);
        g_boxed_free(ATSPI_TYPE_EVENT, event); // each listener is handed a copy of its own
    }

    AtspiEventListener *m_listener;
    std::vector<Heard> m_heard;
};

bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess helper;
    helper.start(program, arguments);
    if (!helper.waitForStarted(5000))
        return false;
    const bool ended = QTest::qWaitFor([&] { return helper.state() == QProcess::NotRunning; }, 20000);
    if (!ended) {
        helper.kill();
        helper.waitForFinished(5000);
        return false;
    }
    return helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
}

// Keys and clicks through the X server's test extension, as a person's input arrives.
bool xdotool(const QStringList &arguments)
{
    return runQuietly(QStringLiteral("xdotool"), arguments);
}

bool clickAt(QPoint at)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

const QString AddressBoxName = QStringLiteral("YouTube URL:");

// The program with the sample clip's watch address on the clipboard (copied before it starts),
// found through the registry as a screen reader finds it.
class ScreenReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(makeSampleClip(library.path() + QStringLiteral("/Read Aloud.flv"), 20));
        ASSERT_TRUE(app.installEncoder(builtApplicationFolder() + QStringLiteral("/cnvrtWin32.dll")));
        service = std::make_unique<VideoServiceProcess>(library.path());
        ASSERT_TRUE(service->isRunning());

        clipboard.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                  QStringLiteral("clipboard")});
        ASSERT_TRUE(clipboard.waitForStarted(5000));
        clipboard.write(service->watchAddress(QStringLiteral("Read Aloud.flv")).toUtf8());
        clipboard.closeWriteChannel();

        // Qt finds the accessibility bus through the session bus, as on a desktop.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(QUENDAL_WINDOW_PROCESS), {app.path(), service->host()});
        ASSERT_TRUE(program.waitForStarted(10000));

        ASSERT_TRUE(QTest::qWaitFor([&] { return findProgram(); }, 30000))
            << "the program did not appear in the AT-SPI registry";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                frame = application.childCount() > 0 ? application.child(0) : Accessible();
                return frame && frame.name() == QLatin1String("Quendal 2.8.0") && frame.find(ATSPI_ROLE_TEXT)
                    && frame.find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Download!"));
            },
            20000))
            << "the window \"Quendal 2.8.0\" did not appear with its widgets";
    }

    void TearDown() override
    {
        for (QProcess *process : {&program, &clipboard}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    bool findProgram()
    {
        const Accessible desktop(atspi_get_desktop(0));
        for (int i = 0; desktop && i < desktop.childCount(); ++i) {
            const Accessible candidate = desktop.child(i);
            if (candidate && qint64(atspi_accessible_get_process_id(candidate.get(), nullptr)) == program.processId()) {
                application = candidate;
                return true;
            }
        }
        return false;
    }

    // A window of the program with this role and name, once it is there.
    Accessible window(AtspiRole role, const QString &name) const
    {
        for (int i = 0; i < application.childCount(); ++i) {
            const Accessible candidate = application.child(i);
            if (candidate && candidate.role() == role && candidate.name() == name)
                return candidate;
        }
        return Accessible();
    }

    // Everything under a window that is offered as showing lies inside the window's area. The
    // items of a list box's own pop-up list are left out: Qt offers them as showing at the list's
    // last place even while it is closed.
    static void expectShowingOnlyWithin(const Accessible &top)
    {
        const QRect area = top.extents();
        ASSERT_FALSE(area.isEmpty());
        for (const Accessible &node : top.tree(ATSPI_ROLE_COMBO_BOX)) {
            if (!node.has(ATSPI_STATE_SHOWING))
                continue;
            const QRect place = node.extents();
            EXPECT_TRUE(place.isEmpty() || place.intersects(area))
                << "\"" << node.name().toStdString() << "\" (" << node.role() << ") is offered as showing at "
                << place.x() << "," << place.y() << " outside its window";
            EXPECT_FALSE(!place.isEmpty() && !place.intersects(area) && node.has(ATSPI_STATE_FOCUSABLE));
        }
    }

    QTemporaryDir library;
    TempAppFolder app;
    std::unique_ptr<VideoServiceProcess> service;
    QProcess clipboard;
    QProcess program;
    Accessible application;
    Accessible frame;
};

TEST_F(ScreenReaderTest, theWindowTellsWhatEachWidgetIsAndWhatItIsFor)
{
    EXPECT_EQ(application.childCount(), 1);
    EXPECT_EQ(application.child(0).role(), ATSPI_ROLE_FRAME) << "the main window is not a frame";

    const Accessible address = frame.find(ATSPI_ROLE_TEXT);
    EXPECT_EQ(address.name(), AddressBoxName);
    EXPECT_EQ(address.description(), QStringLiteral("Enter YouTube Video URL..."));
    EXPECT_TRUE(address.has(ATSPI_STATE_FOCUSABLE));

    const Accessible list = frame.find(ATSPI_ROLE_COMBO_BOX);
    ASSERT_TRUE(list);
    EXPECT_EQ(list.name(), QStringLiteral("Convert to:"));
    EXPECT_EQ(list.description(), QStringLiteral("FLV file"));

    const Accessible bar = frame.find(ATSPI_ROLE_PROGRESS_BAR);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar.name(), QStringLiteral("Download progress"));

    const Accessible status = frame.find(ATSPI_ROLE_STATUS_BAR);
    ASSERT_TRUE(status) << "the status line is not a status bar";
    EXPECT_EQ(status.name(), QStringLiteral("Status: Welcome!"));

    const Accessible download = frame.find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Download!"));
    EXPECT_TRUE(download.has(ATSPI_STATE_SHOWING));
    EXPECT_TRUE(download.has(ATSPI_STATE_FOCUSABLE));
    expectShowingOnlyWithin(frame);
}

// The texts the status line shows in one download with conversion. The percentages are set after
// every chunk but never painted meanwhile: the chunks are copied without a pause.
bool isStatusText(const QString &text)
{
    static const QStringList whole {QStringLiteral("Status: Welcome!"), QStringLiteral("Getting file name..."),
                                    QStringLiteral("Searching..."),     QStringLiteral("Connecting..."),
                                    QStringLiteral("Connected."),       QStringLiteral("Receiving data..."),
                                    QStringLiteral("Disconnecting..."), QStringLiteral("File downloaded."),
                                    QStringLiteral("Done!")};
    return whole.contains(text.trimmed()) || text.startsWith(QLatin1String("Downloading: "))
        || text.startsWith(QLatin1String("Found."));
}

TEST_F(ScreenReaderTest, oneDownloadWithConversionReachesTheReaderEachStatusOnce)
{
    Listener listener;
    QTest::qWait(300); // the registry tells the program what is listened to

    // The target is picked as a person does: a click opens the list, a key picks the item.
    const Accessible list = frame.find(ATSPI_ROLE_COMBO_BOX);
    ASSERT_TRUE(clickAt(list.extents().center()));
    QTest::qWait(300);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("q"), QStringLiteral("Return")}));
    const QString picked = QStringLiteral("QuickTime MOV");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.description() == picked || list.name() == picked; }, 10000))
        << "\"QuickTime MOV\" was not picked";
    EXPECT_EQ(list.name(), QStringLiteral("Convert to:"));
    EXPECT_EQ(list.description(), picked) << "the current item is read from the description";

    // "Download!" pressed through its accessible action, as a screen reader user does.
    ASSERT_TRUE(frame.find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Download!")).act("Press"));

    Accessible dialog;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = window(ATSPI_ROLE_DIALOG, QStringLiteral("Converting..."));
            return bool(dialog);
        },
        60000))
        << "the conversion window did not appear";
    {
        SCOPED_TRACE("while the conversion runs");
        const Accessible box = dialog.find(ATSPI_ROLE_TEXT);
        ASSERT_TRUE(box) << "the conversion window's hidden text box";
        EXPECT_FALSE(box.has(ATSPI_STATE_SHOWING));
        EXPECT_FALSE(box.has(ATSPI_STATE_FOCUSABLE));
        EXPECT_FALSE(box.has(ATSPI_STATE_FOCUSED)) << "the keyboard focus is on a box nobody sees";
        const Accessible button = dialog.find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Command1"));
        ASSERT_TRUE(button);
        EXPECT_FALSE(button.has(ATSPI_STATE_SHOWING));
        EXPECT_FALSE(button.has(ATSPI_STATE_FOCUSABLE));
        EXPECT_EQ(dialog.find(ATSPI_ROLE_PROGRESS_BAR).name(), QStringLiteral("Conversion progress"));
        expectShowingOnlyWithin(dialog);
        // The notice panel is shown beyond the main window's right edge during the download.
        const Accessible notice =
            frame.find(ATSPI_ROLE_LABEL, QStringLiteral("Sit back and relax untill file is being Downloaded...."));
        ASSERT_TRUE(notice);
        EXPECT_FALSE(notice.has(ATSPI_STATE_SHOWING));
        expectShowingOnlyWithin(frame);
    }

    // Waited for through the events alone: a read of the status line's name while its event is
    // handed out would cross libatspi's own read of it.
    const QString nameChange = QStringLiteral("object:property-change:accessible-name");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<Heard> changes = listener.of(nameChange, ATSPI_ROLE_STATUS_BAR);
            return !changes.empty() && changes.back().sourceName == QLatin1String("Done!");
        },
        120000))
        << "the status line never said \"Done!\"";
    QTest::qWait(1000); // what is still on its way

    const std::vector<Heard> names = listener.of(nameChange, ATSPI_ROLE_STATUS_BAR);
    QStringList heard;
    for (const Heard &event : names)
        heard.append(event.sourceName);
    SCOPED_TRACE(heard.join(QStringLiteral(" | ")).toStdString());
    ASSERT_GE(names.size(), 2u);
    EXPECT_LE(names.size(), 12u) << "more changes than a download with conversion shows";
    for (const QString &text : heard)
        EXPECT_TRUE(isStatusText(text)) << text.toStdString();
    EXPECT_EQ(heard.last(), QStringLiteral("Done!"));

    // No object of the window changes its name after every chunk (the percentage and the sizes
    // change with them).
    std::map<AtspiAccessible *, int> perObject;
    for (const Heard &event : listener.events()) {
        if (event.type == nameChange)
            ++perObject[event.source];
    }
    for (const auto &[source, count] : perObject)
        EXPECT_LE(count, 12) << "\"" << Accessible::take(atspi_accessible_get_name(source, nullptr)).toStdString()
                             << "\" changed its name " << count << " times";

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Each change is announced once, politely, with its text.
    QStringList announced;
    for (const Heard &event : listener.of(QStringLiteral("object:announcement"), ATSPI_ROLE_STATUS_BAR))
        announced.append(event.said);
    SCOPED_TRACE(announced.join(QStringLiteral(" | ")).toStdString());
    EXPECT_EQ(announced.size(), heard.size());
    for (qsizetype i = 1; i < announced.size(); ++i)
        EXPECT_NE(announced.at(i), announced.at(i - 1)) << "announced twice in a row";
    EXPECT_TRUE(announced.contains(QStringLiteral("File downloaded.")));
    EXPECT_EQ(announced.isEmpty() ? QString() : announced.last(), QStringLiteral("Done!"));
#endif
}

} // namespace

int main(int argc, char **argv)
{
    Xvfb display;
    AccessibilityBus bus;
    if (!bus.exportWith(display))
        return 1;
    // libatspi here reaches the bus directly (the program, through the session bus).
    qputenv("AT_SPI_BUS_ADDRESS", bus.address().toUtf8());
    int code = 0;
    {
        QCoreApplication app(argc, argv);
        if (!bus.serve(AccessibilityBus::Registry::Start))
            return 1;
        atspi_init();
        atspi_set_timeout(20000, 20000);
        // Every question goes to the program itself: nothing is answered from a cache.
        {
            const Accessible desktop(atspi_get_desktop(0));
            atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_NONE);
        }
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
        atspi_exit();
    }
    return code;
}
