// The window under a platform theme that imposes the user's own font and a dark colour scheme
// (qt6ct, with its "darker" scheme and a large serif font, from a configuration of the test's own),
// at start and when its settings change while the program runs: the designed font stays, so no
// text is clipped, and the status line stays readable on the white band.
#include "app/AppearanceSetup.h"
#include "app/Contrast.h"
#include "app/frmMain.h"
#include "support/PaintedContrast.h"
#include "support/TempAppFolder.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QSaveFile>
#include <QStyle>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

const char *const ImposedFamily = "DejaVu Serif";

QString configFolder;

const QString DarkerScheme = QStringLiteral("/usr/share/qt6ct/colors/darker.conf");
// qt6ct's "darker" scheme with a darker window colour: a second dark scheme the test can tell apart.
const QColor NightWindow(0x10, 0x10, 0x10);

// qt6ct's own settings, in the configuration folder of the test's own: a colour scheme and a serif
// font of the given size. Saved as qt6ct saves them, into a new file put in place of the old.
bool writeThemeSettings(const QString &scheme, int pointSize)
{
    if (!QDir().mkpath(configFolder + QStringLiteral("/qt6ct")))
        return false;
    QSaveFile settings(configFolder + QStringLiteral("/qt6ct/qt6ct.conf"));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    const QByteArray size = QByteArray::number(pointSize);
    settings.write("[Appearance]\n"
                   "color_scheme_path=" + QFile::encodeName(scheme) + "\n"
                   "custom_palette=true\n"
                   "style=Fusion\n"
                   "[Fonts]\n"
                   "general=\"DejaVu Serif," + size + ",-1,5,400,0,0,0,0,0,0,0,0,0,0,1\"\n"
                   "fixed=\"DejaVu Sans Mono," + size + ",-1,5,400,0,0,0,0,0,0,0,0,0,0,1\"\n");
    return settings.commit();
}

// The "night" scheme: "darker" with the window colour (the eleventh of each group) replaced.
QString writeNightScheme()
{
    QFile darker(DarkerScheme);
    if (!darker.open(QIODevice::ReadOnly))
        return QString();
    QByteArray scheme;
    for (QByteArray line : darker.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line.left(equals).endsWith("_colors")) {
            QList<QByteArray> colours = line.mid(equals + 1).split(',');
            if (colours.size() > 10)
                colours[10] = " #ff" + NightWindow.name().mid(1).toLatin1();
            line = line.left(equals + 1) + colours.join(',');
        }
        scheme += line + '\n';
    }
    const QString path = configFolder + QStringLiteral("/night.conf");
    QFile night(path);
    if (!night.open(QIODevice::WriteOnly) || night.write(scheme) != scheme.size())
        return QString();
    return path;
}

// The window is built as the program builds it at start, before the theme has done anything more
// than the platform asked of it; the theme is the user's from the first moment.
class ThemedWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(), QLatin1String(ImposedFamily))
            << "the theme does not offer its font: the test shows nothing";
        window = std::make_unique<frmMain>();
        window->Form_Load();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(100);
        ASSERT_EQ(QApplication::palette().color(QPalette::WindowText), QColor(Qt::white))
            << "the theme did not give its dark scheme";
    }

    // What the user does in qt6ct while the program runs: other settings saved, another scheme
    // and a larger font. The theme takes them up (qt6ct on Debian 12 also gives every widget the
    // new palette and the application the new font; on Debian 13 the program's own font stays).
    void changeSettingsWhileRunning()
    {
        const QString night = writeNightScheme();
        ASSERT_FALSE(night.isEmpty());
        ASSERT_TRUE(writeThemeSettings(night, 16));
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return QApplication::palette().color(QPalette::Window) == NightWindow; }, 20000))
            << "the theme did not take up its new settings";
        QTest::qWait(200);
    }

    void expectDesignedFontThatFits() const;
    void expectReadableStatus() const;

    TempAppFolder app;
    std::unique_ptr<frmMain> window;
};

void ThemedWindowTest::expectDesignedFontThatFits() const
{
    const QFont designed = designedFont();
    int checked = 0;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        QString text;
        QRect room;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            text = label->text();
            room = label->contentsRect();
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            text = QString(button->text()).remove(QLatin1Char('&'));
            room = button->rect().adjusted(4, 0, -4, 0); // the button's own margins
        }
        if (text.isEmpty() || widget == window->Label10 || widget == window->Label2)
            continue; // the notice lies outside the window; the example address is cut by design
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(widget->font().family(), designed.family());
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), designed.pointSizeF());
        EXPECT_LE(widget->fontMetrics().horizontalAdvance(text), room.width()) << text.toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 15) << "too few texts were looked at";
    EXPECT_EQ(window->Frame1->font().family(), designed.family()) << "the caption of the progress frame";
}

void ThemedWindowTest::expectReadableStatus() const
{
    for (const char *status : {"Status: Welcome!", "Receiving data...", "File downloaded.", "Done!"}) {
        SCOPED_TRACE(status);
        window->Label4->setText(QLatin1String(status));
        const PaintedContrast painted = paintedContrast(window->Label4->grab().toImage());
        EXPECT_GE(painted.ratio, ReadableContrast)
            << painted.text.name().toStdString() << " on " << painted.background.name().toStdString();
    }
    const QImage shot = window->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(95, 5)), QColor(Qt::white)) << "the band stays white";
}

TEST_F(ThemedWindowTest, atStartEveryTextKeepsTheDesignedFontAndTheStatusLineIsReadable)
{
    expectDesignedFontThatFits();
    expectReadableStatus();
}

TEST_F(ThemedWindowTest, settingsChangedWhileTheProgramRunsChangeNeitherFontNorReadability)
{
    changeSettingsWhileRunning();
    expectDesignedFontThatFits();
    expectReadableStatus();
}

// What the theme does to the application's font on Debian 12 when its settings change, done
// directly, so that it is checked on every release.
TEST_F(ThemedWindowTest, aFontGivenToTheWholeApplicationLaterDoesNotReachTheWindow)
{
    const QFont before = QApplication::font();
    QFont imposed {QString::fromLatin1(ImposedFamily)};
    imposed.setPointSize(16);
    imposed.setBold(true);
    QApplication::setFont(imposed);
    QApplication::processEvents();
    expectDesignedFontThatFits();
    QApplication::setFont(before);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    configFolder = config.path();
    if (!config.isValid() || !writeThemeSettings(DarkerScheme, 14)) {
        std::fprintf(stderr, "the theme's settings could not be written\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("QT_QPA_PLATFORMTHEME", "qt6ct");
    qputenv("QT_LOGGING_RULES", "*.debug=false"); // the theme tells every palette it gives
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int code = 0;
    {
        QApplication app(argc, argv);
        applyAppearance(app); // as the program's start-up does
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    return code;
}
